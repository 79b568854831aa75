// The multitask layer's state: what start-up found and what the tick waits
// keep. Reset whole by DetectMultitasker, the layer's start-up step.
#pragma once
#include <cstdint>

namespace multitask {

enum MultitaskerKindValue : uint8_t {
  NoMultitasker = 0,
  DoubleDos = 1,
  DesqView = 2,
  WindowsRealOrStandard = 3,
  WindowsEnhanced = 4,
  Os2 = 5,
};

enum DelayMethodKind : uint8_t { BiosTickService = 0, DosClock = 1, BiosTickCounter = 2 };

struct MultitaskState {
  uint8_t MultitaskerKind = NoMultitasker;
  // 1 until a release call goes unanswered; never back to 1.
  uint8_t ReleaseCallWorks = 1;
  uint8_t DoubleDosStatus = 0;
  // BiosTickService from start-up until the configuration is loaded; any
  // value above 2 means no wait.
  uint8_t DelayMethod = BiosTickService;
  // Day counts of the months, January first; AdvanceDate rewrites February.
  uint16_t MonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
};
extern MultitaskState State;

}  // namespace multitask
