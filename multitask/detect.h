// Which multitasker the program runs under, found once at start-up, and the
// one way of giving the rest of a time slice back to it.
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

extern uint8_t MultitaskerKind;
// 1 until a release call goes unanswered; never back to 1.
extern uint8_t ReleaseCallWorks;
extern uint8_t DoubleDosStatus;

void DetectMultitasker();
void ReleaseTimeSlice();

}  // namespace multitask
