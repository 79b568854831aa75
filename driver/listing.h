// One line per subboard the caller may see: joined mark, name, description,
// message and new counts, sub-sysop; paged, and added into the totals.
#pragma once
#include <cstdint>
#include <string_view>

namespace driver {

// What a line's counts and marks are made from, as the message base and the
// member search left them.
struct LineFacts {
  bool Opened = false;       // name.HDR and name.MBR both opened
  int32_t MemberNumber = 0;  // 0: the caller is not a member
  int32_t MessageCount = 0;
  int32_t HighMessage = 0;
  int32_t LastRead = 0;
  bool IsCurrent = false;  // the name equals CurrentSubboard
};

struct LineCounts {
  std::string_view JoinedMark;  // "* ", "+ " or two blanks
  bool InvertBlink = false;     // on the mark
  bool CountsShown = false;
  int32_t ShownCount = 0;
  int32_t NewCount = 0;
  int32_t AddedMessages = 0;   // to TotalMessages
  int32_t AddedNewJoined = 0;  // to TotalNewJoined
};

// A base that did not open shows no counts and adds nothing to the totals.
LineCounts CountsOfLine(const LineFacts& facts);

// Returns after the last entry; a Stop at a page pause ends the program
// through FinishListing with exit code 1 instead.
void ListSubboards();

}  // namespace driver
