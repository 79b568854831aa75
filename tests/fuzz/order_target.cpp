// The order file through ApplyOrderFile over a fixed directory: line ends,
// Ctrl-Z, long lines, comments, case and blanks, MAIL and BULLETIN first.
#include <set>
#include <string>

#include "platform/line/console.h"
#include "subboards/directory.h"
#include "subboards/order_file.h"
#include "tests/fuzz/harness.h"

namespace {

// The awkward names matter: TECH twice, one with a blank, an empty one, and #X, which a line
// starting with # would match if it were taken as a name.
const char* const Names[] = {"BULLETIN", "CHAT", "EMAIL", "GENERAL", "#X", "TECH", "TECH", "A B", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteScratchFile("MAIN.SUB", std::string_view(reinterpret_cast<const char*>(data), size));
  // Counts carriage returns only, plus one for a last line without one. "CHAT\nTECH\n" therefore
  // counts as 1 and allows three entries.
  size_t lines = 1;
  for (size_t i = 0; i < size; ++i) lines += data[i] == '\r';
  fuzz::RunAsProgram([&] {
    platform::ConsoleStartup();
    subboards::SubboardEntry* head = nullptr;
    subboards::SubboardEntry** tail = &head;
    for (const char* name : Names) {
      auto* e = new subboards::SubboardEntry;
      e->Name = name;
      e->Description = std::string("about ") + name;
      *tail = e;
      tail = &e->Next;
    }
    subboards::InstallChain(head);
    subboards::ApplyOrderFile("MAIN.SUB");
    size_t count = 0;
    for (const subboards::SubboardEntry* e = subboards::SubboardChain; e; e = e->Next, ++count) {
      // The description was made from the name, so a mismatch shows fields of two entries mixed.
      if (e->Description != "about " + e->Name) fuzz::Fail("an entry copied in part");
      if (e->Name.starts_with("#") && count >= 2) fuzz::Fail("a comment line taken as a name");
    }
    // The extra two leave room for MAIL and BULLETIN, which need no line of their own.
    if (count == 0 || count > lines + 2) fuzz::Fail("more entries than lines");
  });
  return 0;
}

std::vector<fuzz::Bytes> fuzz::FuzzSeeds() {
  // In the third seed the literal is split after \x1a because the C of CHAT would otherwise be
  // read as another hex digit.
  return {BytesOf(hostwriter::OrderFileLines({"GENERAL", "# comment", "  tech  ", "MAIL", "#X"})),
          BytesOf("CHAT\nTECH\n"),
          BytesOf("TECH\r\n\x1a" "CHAT\r\n"),
          BytesOf("\tGENERAL\r\n\r\n" + std::string(300, 'A') + "\r\nA B\r\nEMAIL")};
}
