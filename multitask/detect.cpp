/*
 * Probes for a multitasker, keeps the answer in State, and chooses by it the call that gives up a
 * time slice. DetectMultitasker must run before UseDelayMethod, since its reset also puts
 * DelayMethod back to BiosTickService.
 */
#include "multitask/detect.h"

#include "platform/multitasker/multitasker.h"

namespace multitask {

MultitaskState State;

namespace {

uint8_t FirstPresent(const platform::MultitaskerServices& mt) {
  // The order decides when several would answer.
  if (mt.DesqViewPresence() != 0xFF) return DesqView;
  uint8_t enhanced = mt.WindowsEnhancedMode();
  // 0x00 and 0x80 both count as no enhanced mode, so the later probes still run.
  if (enhanced != 0x00 && enhanced != 0x80) return WindowsEnhanced;
  if (mt.DosMajorVersion() == 20) return Os2;
  if (mt.WindowsRealOrStandard() == 0x0000) return WindowsRealOrStandard;
  if (mt.DoubleDosStatus() != 0x00) return DoubleDos;
  return NoMultitasker;
}

}  // namespace

void DetectMultitasker() {
  const platform::MultitaskerServices& mt = platform::CurrentMultitasker();
  State = {};
  State.MultitaskerKind = FirstPresent(mt);
  if (State.MultitaskerKind == DoubleDos) {
    State.DoubleDosStatus = mt.DoubleDosStatus();
    if (State.DoubleDosStatus == 2) mt.DoubleDosFunctionEA();
  }
}

void ReleaseTimeSlice() {
  const platform::MultitaskerServices& mt = platform::CurrentMultitasker();
  switch (State.MultitaskerKind) {
    case DesqView:
      mt.DesqViewGiveUpTime();
      break;
    case DoubleDos:
      mt.DoubleDosGiveAwayTime();
      break;
    default:
      if (State.ReleaseCallWorks == 1) {
        // The pass that gets a nonzero answer still idles through DosIdle; later ones go straight
        // there.
        if (mt.ReleaseVmTimeSlice() == 0x00) break;
        State.ReleaseCallWorks = 0;
      }
      mt.DosIdle();
      break;
  }
  mt.EnableInterrupts();
}

}  // namespace multitask
