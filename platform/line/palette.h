// The console's palette: colour slots named by what the screen draws with
// each. Drawing in a slot sets the console's current attribute to the
// slot's colour; the configuration fills the slots once at start-up.
#pragma once
#include <cstdint>

#include "platform/line/console.h"

namespace platform {

// The value is the slot's index in ColourSlots.
enum class Slot : uint8_t {
  Startup = 1,      // the console's attribute at start-up
  Value = 2,        // names, counts and sub-sysops
  Band = 3,         // the status line, the column header, the chosen prompt option
  Unused4 = 4,      // taken from the configuration, never drawn
  Text = 5,         // descriptions and the totals banner
  Accent = 6,       // the title, the joined marks and each "/"
  Label = 7,        // " More...", "Totals:" and the totals
  Unused8 = 8,      // taken from the configuration, never drawn
  CurrentName = 9,  // the current subboard in the title row
  OptionRest = 10,  // the prompt's other option after its key letter
};
// Slots 1 to 10 (index 0 unused).
inline uint8_t ColourSlots[11] = {};
inline uint8_t& ColourOf(Slot slot) { return ColourSlots[uint8_t(slot)]; }

// The current attribute becomes the slot's colour.
inline void UseSlot(Slot slot) { SetTextAttr(ColourOf(slot)); }

}  // namespace platform
