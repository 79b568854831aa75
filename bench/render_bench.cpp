// The renderer's flush of one page of listing lines: each page's lines
// differ from the page before where a listing's do (names, descriptions,
// counts), in the listing's three colours. Bytes per line is a counter.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/line/console.h"
#include "platform/line/terminal.h"
#include "platform/testing.h"
#include "platform/text/cp437.h"

namespace {

// Shared by the sink and the benchmark body, and kept across runs of the benchmark, so each run
// has to zero it before its loop.
size_t SentBytes = 0;
// Counts and drops the bytes, so no terminal's speed enters the timing.
bool CountBytes(const char*, size_t size) {
  SentBytes += size;
  return true;
}

constexpr int PageLines = 20;
constexpr uint8_t Accent = 0x0B, Value = 0x0F, Text = 0x03;

struct Line {
  std::string Name, Description, Shown, Fresh, SubSysop;
};

std::vector<Line> Lines(int count) {
  const char* topics[] = {"amateur radio", "chess by mail", "film reviews", "gardening",
                          "home brewing", "job offers", "local news", "modem tips"};
  const char* forms[] = {"All things %s", "The %s corner", "%s for beginners",
                         "%s: questions and answers", "Talk about %s"};
  const char* sysops[] = {"Ann Smith", "Bob Jones", "", "D. K. Lee", "Francis Xavier Oye"};
  std::vector<Line> lines;
  // A fixed seed gives every run the same lines, which keeps times and byte counts comparable.
  uint32_t seed = 437;
  auto next = [&] { return (seed = seed * 1103515245 + 12345) >> 16; };
  for (int i = 0; i < count; ++i) {
    char name[16], description[64];
    std::snprintf(name, sizeof name, "ART%03d", i % 1000);
    std::snprintf(description, sizeof description, forms[next() % 5], topics[next() % 8]);
    // At most 9999, so it fits the four columns DrawLine gives it. The count after it is zero
    // about half the time, else 0 to shown; the + 1 there keeps the modulus from being zero.
    int shown = int(next() % 10000);
    lines.push_back({name, description, std::to_string(shown),
                     std::to_string(next() % 2 ? 0 : int(next() % (shown + 1))),
                     sysops[next() % 5]});
  }
  return lines;
}

void DrawLine(const Line& line) {
  auto part = [](uint8_t attr, const std::string& text, size_t width, bool right = false,
                 char fill = ' ') {
    // Text wider than its column gets no padding and is written whole, so a caller must cut it
    // first, as is done for SubSysop. "42" in a width of 4 gets two fill characters.
    std::string padding(text.size() < width ? width - text.size() : 0, fill);
    platform::SetTextAttr(attr);
    if (right) platform::WriteText(padding);
    platform::WriteText(text);
    if (!right) platform::WriteText(padding);
  };
  part(Accent, "* ", 2);
  part(Value, line.Name, 9);
  part(Text, line.Description + " ", 41, false, '.');
  part(Value, line.Shown, 4, true);
  part(Accent, "/", 1);
  part(Value, line.Fresh, 4);
  part(Value, line.SubSysop.substr(0, 18), 18);
  platform::LineBreak();
}

void BM_FlushListingPage(benchmark::State& state) {
  const std::vector<Line> lines = Lines(1000);
  platform::SetTerminalSink(CountBytes);
  platform::ConsoleStartup();
  platform::SetCharset(state.range(0) ? platform::Charset::Utf8 : platform::Charset::Cp437);
  platform::ClearScreen();
  platform::SetWindow(1, 4, platform::ScreenColumns, 23);
  size_t at = 0;
  auto drawPage = [&] {
    // The position carries over between pages: 1000 lines make 50 different pages before the first
    // returns.
    for (int n = 0; n < PageLines; ++n, at = (at + 1) % lines.size()) DrawLine(lines[at]);
  };
  drawPage();
  platform::FlushConsole();
  // Drops the bytes of the first full page, so only flushes that replace an earlier page are
  // counted.
  SentBytes = 0;
  for (auto _ : state) {
    // Drawing is kept off the clock; only the flush is timed.
    state.PauseTiming();
    drawPage();
    state.ResumeTiming();
    platform::FlushConsole();
  }
  state.counters["bytes/line"] = double(SentBytes) / double(state.iterations() * PageLines);
  state.SetLabel(state.range(0) ? "UTF-8" : "CP437");
  platform::SetTerminalSink(nullptr);
}
BENCHMARK(BM_FlushListingPage)->Arg(0)->Arg(1);

}  // namespace
