/*
 * Checks which multitasker the detection settles on, which service calls it makes on the way, and
 * how time is released afterwards. A test describes a machine as a SimMultitaskers value, installs
 * it, runs the detection, then reads multitask::State and the recorded calls. The answers must be
 * installed before the detection runs, and the tests of releasing clear the record in between so
 * that only the release calls are compared. The last test puts the Posix services in place of the
 * simulated ones and measures the time slept instead.
 */
#include "multitask/detect.h"

#include <vector>

#include <gtest/gtest.h>

#include "platform/multitasker/multitasker.h"
#include "platform/testing.h"
#include "tests/support/sim_machine.h"

namespace {

using platform::MultitaskerCall;
using Calls = std::vector<MultitaskerCall>;

class DetectTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::InstallSimMachine(platform::LocalMicrosAt(2024, 5, 1, 9)); }
  // A second use within one test must begin with an empty call record:
  // NoLaterTestIsMadeAndPlainDosAsksAll expects to see only the calls of its latest detection.
  void Detect(const platform::SimMultitaskers& answers) {
    platform::InstallSimMultitaskers(answers);
    multitask::DetectMultitasker();
  }
  // Returned by reference so that a test can clear the record after the detection.
  Calls& Made() { return platform::MultitaskerCalls(); }
};

// Every combination of the five tests present: the first in the order decides.
TEST_F(DetectTest, TestOrderDecides) {
  // Each bit makes one multitasker present, the lowest bit being the one tested first. Mask 6
  // answers both as enhanced Windows and as OS/2 and must give WindowsEnhanced; mask 0 must give
  // NoMultitasker.
  for (int mask = 0; mask < 32; ++mask) {
    platform::SimMultitaskers answers;
    if (mask & 1) answers.DesqViewAl = 0x00;
    if (mask & 2) answers.WindowsEnhancedAl = 0x03;
    if (mask & 4) answers.DosMajor = 20;
    if (mask & 8) answers.WindowsRealOrStandardAx = 0x0000;
    if (mask & 16) answers.DoubleDosAl = 0x01;
    Detect(answers);
    uint8_t expected = (mask & 1)    ? multitask::DesqView
                       : (mask & 2)  ? multitask::WindowsEnhanced
                       : (mask & 4)  ? multitask::Os2
                       : (mask & 8)  ? multitask::WindowsRealOrStandard
                       : (mask & 16) ? multitask::DoubleDos
                                     : multitask::NoMultitasker;
    EXPECT_EQ(multitask::State.MultitaskerKind, expected) << "mask " << mask;
    // Detection leaves the flag at 1 whatever it finds; it drops to 0 when a later release goes
    // unanswered.
    EXPECT_EQ(multitask::State.ReleaseCallWorks, 1);
  }
}

TEST_F(DetectTest, NoLaterTestIsMadeAndPlainDosAsksAll) {
  platform::SimMultitaskers answers;
  // Enhanced Windows is the second test, so the record must stop after two calls.
  answers.WindowsEnhancedAl = 0x03;
  Detect(answers);
  EXPECT_EQ(Made(), (Calls{MultitaskerCall::DesqViewPresence, MultitaskerCall::WindowsEnhancedMode}));
  // Default answers match none of the tests, so all five are asked, in order.
  Detect(platform::SimMultitaskers{});
  EXPECT_EQ(multitask::State.MultitaskerKind, multitask::NoMultitasker);
  EXPECT_EQ(Made(), (Calls{MultitaskerCall::DesqViewPresence, MultitaskerCall::WindowsEnhancedMode,
                           MultitaskerCall::DosMajorVersion, MultitaskerCall::WindowsRealOrStandard,
                           MultitaskerCall::DoubleDosStatus}));
}

TEST_F(DetectTest, AnswersThatCountAsPresent) {
  struct Case {
    uint8_t EnhancedAl;
    uint8_t DosMajor;
    uint8_t Kind;
  };
  // The rows with DosMajor 7 vary the enhanced-mode answer alone: 0x01 and 0xFF count as present,
  // 0x00 and 0x80 do not. The last two rows show that major version 20 means OS/2 while 10 does
  // not.
  const Case cases[] = {
      {0x01, 7, multitask::WindowsEnhanced}, {0xFF, 7, multitask::WindowsEnhanced},
      {0x80, 7, multitask::NoMultitasker},   {0x00, 7, multitask::NoMultitasker},
      {0x00, 10, multitask::NoMultitasker},  {0x00, 20, multitask::Os2},
  };
  for (const Case& c : cases) {
    platform::SimMultitaskers answers;
    answers.WindowsEnhancedAl = c.EnhancedAl;
    answers.DosMajor = c.DosMajor;
    Detect(answers);
    EXPECT_EQ(multitask::State.MultitaskerKind, c.Kind)
        << int(c.EnhancedAl) << " " << int(c.DosMajor);
  }
}

TEST_F(DetectTest, DoubleDosStartupStep) {
  for (uint8_t status : {1, 2}) {
    platform::SimMultitaskers answers;
    answers.DoubleDosAl = status;
    Detect(answers);
    EXPECT_EQ(multitask::State.MultitaskerKind, multitask::DoubleDos);
    EXPECT_EQ(multitask::State.DoubleDosStatus, status);
    // Only the end of the record is compared, since the earlier presence tests come before it. The
    // status is asked twice in a row, and status 2 adds one more call, hence three entries instead
    // of two.
    Calls tail(Made().end() - (status == 2 ? 3 : 2), Made().end());
    Calls expected{MultitaskerCall::DoubleDosStatus, MultitaskerCall::DoubleDosStatus};
    if (status == 2) expected.push_back(MultitaskerCall::DoubleDosFunctionEA);
    EXPECT_EQ(tail, expected);
  }
}

TEST_F(DetectTest, PlainDosDropsTheUnansweredReleaseCall) {
  platform::SimMultitaskers answers;
  // With this answer the release call counts as not supported.
  answers.ReleaseAl = 0x80;
  Detect(answers);
  Made().clear();
  multitask::ReleaseTimeSlice();
  EXPECT_EQ(multitask::State.ReleaseCallWorks, 0);
  multitask::ReleaseTimeSlice();
  multitask::ReleaseTimeSlice();
  // Three releases make seven calls: the first tries ReleaseVmTimeSlice, and each of the three
  // then does DosIdle and EnableInterrupts.
  EXPECT_EQ(Made(), (Calls{MultitaskerCall::ReleaseVmTimeSlice, MultitaskerCall::DosIdle,
                           MultitaskerCall::EnableInterrupts, MultitaskerCall::DosIdle,
                           MultitaskerCall::EnableInterrupts, MultitaskerCall::DosIdle,
                           MultitaskerCall::EnableInterrupts}));
}

TEST_F(DetectTest, EachKindReleasesItsOwnWay) {
  struct Case {
    platform::SimMultitaskers Answers;
    MultitaskerCall Release;
  };
  platform::SimMultitaskers desq, ddos, enhanced;
  desq.DesqViewAl = 0;
  ddos.DoubleDosAl = 1;
  enhanced.WindowsEnhancedAl = 3;
  // Enhanced Windows uses the same release call as plain DOS, but an answered call is not followed
  // by DosIdle.
  for (const Case& c : {Case{desq, MultitaskerCall::DesqViewGiveUpTime},
                        Case{ddos, MultitaskerCall::DoubleDosGiveAwayTime},
                        Case{enhanced, MultitaskerCall::ReleaseVmTimeSlice}}) {
    Detect(c.Answers);
    Made().clear();
    for (int i = 0; i < 3; ++i) multitask::ReleaseTimeSlice();
    Calls expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {c.Release, MultitaskerCall::EnableInterrupts});
    EXPECT_EQ(Made(), expected);
  }
}

// The real services: every presence test absent, the release call answered.
TEST_F(DetectTest, PosixReportsNothingPresentAndAnswersTheRelease) {
  // Installed directly, because Detect would put simulated answers in place.
  platform::InstallMultitasker(platform::PosixMultitasker());
  multitask::DetectMultitasker();
  EXPECT_EQ(multitask::State.MultitaskerKind, multitask::NoMultitasker);
  // Taken as a difference, so that sleep from before the releases does not count.
  int64_t before = platform::Sim().Slept;
  multitask::ReleaseTimeSlice();
  multitask::ReleaseTimeSlice();
  EXPECT_EQ(multitask::State.ReleaseCallWorks, 1);
  EXPECT_EQ(platform::Sim().Slept - before, 2 * platform::ReleaseSliceMicros)
      << "released by sleeping on the machine";
}

}  // namespace
