// The renderer fed random console operations and cell bytes, in UTF-8 and in
// raw CP437: no data byte may reach the terminal as a control.
#include "platform/line/console.h"
#include "platform/line/terminal.h"
#include "platform/process/process.h"
#include "platform/text/cp437.h"
#include "tests/fuzz/harness.h"

// The low bit of the first byte picks the character set; the rest is a stream of operation
// numbers, each followed by its operands.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool utf8 = data[0] & 1;
  std::string out;
  fuzz::RunAsProgram(
      [&] {
        platform::ConsoleStartup();
        // Set after start-up so that the input's choice is the one in force.
        platform::SetCharset(utf8 ? platform::Charset::Utf8 : platform::Charset::Cp437);
        size_t i = 1;
        // Past the end it answers 0, so an operation cut short still gets operands.
        auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
        while (i < size) {
          switch (next() % 12) {
            case 0: {
              // Columns run 0 to 81 and rows 0 to 26, one beyond an 80 by 25 screen on each side.
              // Separate declarations fix the order the bytes are taken in; as call arguments it
              // would be unspecified.
              int l = next() % 82, t = next() % 27, r = next() % 82, b = next() % 27;
              platform::SetWindow(l, t, r, b);
              break;
            }
            case 1: {
              int c = next() % 82, r = next() % 27;
              platform::GotoXY(c, r);
              break;
            }
            case 2: platform::SetTextAttr(next()); break;
            case 3: platform::WriteChar(next()); break;
            case 4: {
              // The bytes 04 20 ask for 32 characters, or as many as the input still has.
              size_t n = next() % 100;
              std::string text;
              while (n-- && i < size) text += char(next());
              platform::WriteText(text);
              break;
            }
            case 5: platform::LineBreak(); break;
            case 6: platform::ClearScreen(); break;
            case 7: platform::ClearToEndOfLine(); break;
            case 8: platform::FlushConsole(); break;
            case 9:
              platform::SetOutputPath(next() & 1 ? platform::OutputPath::Bios : platform::OutputPath::Direct);
              break;
            // Up to 29 breaks, enough to run past the bottom of 25 rows.
            case 10:
              for (int n = next() % 30; n > 0; --n) platform::LineBreak();
              break;
            // Only 11 lands here. The text mixes an escape sequence with single control bytes, and
            // all of it must come out as data.
            default: platform::WriteText("\x1b[2J\r\n\x07\x9b\x7f"); break;
          }
        }
        platform::EndProcess(0, platform::EndReason::Complete);
      },
      &out);
  fuzz::CheckTerminalBytes(out, utf8);
  return 0;
}

std::vector<fuzz::Bytes> fuzz::FuzzSeeds() {
  return {BytesOf(std::string("\x01\x06\x02\x1f\x04\x10Hello\x1b[31m\x01\x02\x03\x05\x08", 24)),
          BytesOf(std::string("\x00\x04\x20\x80\x9b\xff\x00\x0a\x0d\x1b\x07\x7f\x06\x07\x08", 15)),
          BytesOf(std::string("\x03\x00\x01\x0a\x0c\x01\x02\x8e\x07\x05\x0a\x19\x08\x09\x01", 15))};
}
