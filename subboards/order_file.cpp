#include "subboards/order_file.h"

#include <algorithm>
#include <cstdint>

#include "hostfiles/records.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/file_log.h"
#include "platform/process/process.h"
#include "platform/text/ascii.h"

namespace subboards {

namespace {

constexpr uint8_t CarriageReturn = 0x0D;
constexpr uint8_t LineFeed = 0x0A;
constexpr uint8_t EndOfFile = 0x1A;

void AppendEntryCopy(NewChain& chain, const SubboardEntry* entry) {
  if (!entry) return;
  auto* copy = new SubboardEntry(*entry);
  copy->Next = nullptr;
  Append(chain, copy);
}

void TakeLine(NewChain& chain, const std::string& raw) {
  char upper[MaxOrderLine];
  size_t length = std::min(raw.size(), MaxOrderLine);
  for (size_t i = 0; i < length; ++i) upper[i] = platform::UpcaseAsciiChar(raw[i]);
  std::string_view name = hostfiles::TrimSpacesView(std::string_view(upper, length));
  if (name.empty() || name[0] == '#') return;
  AppendEntryCopy(chain, FindFirstExact(name));
}

// Lines end at a carriage return, with a line feed right after it belonging
// to the line end; a lone line feed is part of the line; Ctrl-Z ends the file.
struct LineReader {
  std::string Line;
  bool AfterReturn = false;
  bool Ended = false;
  bool Pending = false;  // a line has begun since the last end

  template <typename OnLine>
  void Feed(const uint8_t* bytes, size_t size, OnLine onLine) {
    for (size_t i = 0; i < size && !Ended; ++i) {
      uint8_t b = bytes[i];
      if (AfterReturn) {
        AfterReturn = false;
        if (b == LineFeed) continue;
      }
      if (b == EndOfFile) {
        Ended = true;
      } else if (b == CarriageReturn) {
        onLine(Line);
        Line.clear();
        Pending = false;
        AfterReturn = true;
      } else {
        Pending = true;
        if (Line.size() < MaxOrderLine) Line += char(b);
      }
    }
  }
  template <typename OnLine>
  void Finish(OnLine onLine) {
    if (Pending) onLine(Line);
  }
};

}  // namespace

void ApplyOrderFile(std::string_view fileName) {
  platform::DosFile file;
  platform::AssignFile(file, fileName);
  if (int code = platform::OpenFile(file, platform::OpenReadOnly)) {
    platform::LogOpenFailure(fileName, platform::OpenReadOnly,
                             "no order file is used: the directory's order stands", code);
    return;
  }

  NewChain chain;
  AppendEntryCopy(chain, FindSubboard("MAIL"));
  AppendEntryCopy(chain, FindSubboard("BULLETIN"));

  LineReader reader;
  auto onLine = [&](const std::string& line) { TakeLine(chain, line); };
  uint8_t buffer[4096];
  uint32_t position = 0;
  while (!reader.Ended) {
    // However long the file, a stop is acted on within one piece of it.
    platform::CheckSignals();
    uint16_t got = 0;
    int code = platform::ReadAt(file, position, buffer, sizeof buffer, got);
    if (code != platform::DosOk) platform::IoFailureStop(code, file, "read");
    if (got == 0) break;
    reader.Feed(buffer, got, onLine);
    // A file that reaches the end of a 32-bit position is read no further.
    if (position > UINT32_MAX - got) break;
    position += got;
  }
  reader.Finish(onLine);
  if (int code = platform::CloseFile(file); code != platform::DosOk)
    platform::IoFailureStop(code, file, "close");

  if (chain.First) InstallChain(chain.First);
}

}  // namespace subboards
