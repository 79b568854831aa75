#include "multitask/detect.h"

#include "platform/multitasker.h"

namespace multitask {

uint8_t MultitaskerKind = NoMultitasker;
uint8_t ReleaseCallWorks = 1;
uint8_t DoubleDosStatus = 0;

namespace {

uint8_t FirstPresent(const platform::MultitaskerServices& mt) {
  // The order decides when several would answer.
  if (mt.DesqViewPresence() != 0xFF) return DesqView;
  uint8_t enhanced = mt.WindowsEnhancedMode();
  if (enhanced != 0x00 && enhanced != 0x80) return WindowsEnhanced;
  if (mt.DosMajorVersion() == 20) return Os2;
  if (mt.WindowsRealOrStandard() == 0x0000) return WindowsRealOrStandard;
  if (mt.DoubleDosStatus() != 0x00) return DoubleDos;
  return NoMultitasker;
}

}  // namespace

void DetectMultitasker() {
  const platform::MultitaskerServices& mt = platform::CurrentMultitasker();
  ReleaseCallWorks = 1;
  MultitaskerKind = NoMultitasker;
  MultitaskerKind = FirstPresent(mt);
  if (MultitaskerKind == DoubleDos) {
    DoubleDosStatus = mt.DoubleDosStatus();
    if (DoubleDosStatus == 2) mt.DoubleDosFunctionEA();
  }
}

void ReleaseTimeSlice() {
  const platform::MultitaskerServices& mt = platform::CurrentMultitasker();
  switch (MultitaskerKind) {
    case DesqView:
      mt.DesqViewGiveUpTime();
      break;
    case DoubleDos:
      mt.DoubleDosGiveAwayTime();
      break;
    default:
      if (ReleaseCallWorks == 1) {
        if (mt.ReleaseVmTimeSlice() == 0x00) break;
        ReleaseCallWorks = 0;
      }
      mt.DosIdle();
      break;
  }
  mt.EnableInterrupts();
}

}  // namespace multitask
