#include "platform/line/console.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>

#include "platform/machine/signals.h"

namespace platform {
namespace {

struct ConsoleState {
  ConsoleState() = default;
  ConsoleState(const ConsoleState&) = delete;  // RowAt points into this one's Cells
  ConsoleState& operator=(const ConsoleState&) = delete;

  Cell Cells[ScreenRows][ScreenColumns];
  // Which of the rows of Cells shows on each screen row: a window the width
  // of the screen scrolls by turning this, not by moving cells.
  std::array<Cell*, ScreenRows> RowAt = [this] {
    std::array<Cell*, ScreenRows> rows{};
    for (int r = 0; r < ScreenRows; ++r) rows[r] = Cells[r];
    return rows;
  }();
  Window Win;
  int Column = 1, Row = 1;  // screen-absolute
  uint8_t Attr = 7;
  OutputPath Path = OutputPath::Direct;
  bool Owned = false;
};

ConsoleState Console;

void NoStartup() {}
void NoStreamText(const uint8_t*, size_t) {}
void NoStreamLineBreak() {}
void NoTakeScreen() {}
// Until the renderer has registered, the console draws only into its cells.
ConsoleRenderer Renderer{NoStartup, NoStreamText, NoStreamLineBreak, NoTakeScreen};

Cell& At(int column, int row) { return Console.RowAt[row - 1][column - 1]; }

// A row of blanks in one attribute, copied from: every line break blanks a
// row, nearly always in the attribute of the one before.
struct BlankCells {
  Cell Cells[ScreenColumns];
  int Attr = -1;
};

BlankCells Blanks;

void BlankRow(int row, int left, int right) {
  if (Blanks.Attr != Console.Attr) {
    std::fill(std::begin(Blanks.Cells), std::end(Blanks.Cells), Cell{' ', Console.Attr});
    Blanks.Attr = Console.Attr;
  }
  std::copy(Blanks.Cells, Blanks.Cells + (right - left + 1), &At(left, row));
}

void ScrollWindowUp() {
  const Window& w = Console.Win;
  if (w.Left == 1 && w.Right == ScreenColumns) {
    auto top = Console.RowAt.begin() + (w.Top - 1);
    std::rotate(top, top + 1, Console.RowAt.begin() + w.Bottom);
  } else {
    for (int r = w.Top; r < w.Bottom; ++r)
      std::copy(&At(w.Left, r + 1), &At(w.Right, r + 1) + 1, &At(w.Left, r));
  }
  BlankRow(w.Bottom, w.Left, w.Right);
}

void NextRow() {
  Console.Column = Console.Win.Left;
  if (Console.Row < Console.Win.Bottom)
    ++Console.Row;
  else
    ScrollWindowUp();
  if (!Console.Owned) Renderer.StreamLineBreak();
}

// Four bytes as four cells of one attribute (`attrs` holds it in each
// cell's attribute byte).
inline uint64_t FourCells(uint32_t four, uint64_t attrs) {
  uint64_t x = four;
  x = (x | x << 16) & 0x0000FFFF0000FFFFull;
  x = (x | x << 8) & 0x00FF00FF00FF00FFull;
  return x | attrs;
}

// Cells of one attribute for `count` bytes, eight or four at a time where
// a word holds them in order. The last block may overlap the one before:
// it writes the same cells again.
[[gnu::always_inline]] inline void FillCells(Cell* cells, const uint8_t* bytes, size_t count,
                                             uint8_t attr) {
  if constexpr (std::endian::native == std::endian::little && sizeof(Cell) == 2) {
    const uint64_t attrs = uint64_t(attr) * 0x0100010001000100ull;
    auto put = [&](size_t at, uint32_t four) {
      const uint64_t x = FourCells(four, attrs);
      std::memcpy(static_cast<void*>(cells + at), &x, sizeof x);
    };
    auto putEight = [&](size_t at) {
      uint64_t eight;
      std::memcpy(&eight, bytes + at, sizeof eight);
      put(at, uint32_t(eight));
      put(at + 4, uint32_t(eight >> 32));
    };
    auto putFour = [&](size_t at) {
      uint32_t four;
      std::memcpy(&four, bytes + at, sizeof four);
      put(at, four);
    };
    if (count >= 8) {
      for (size_t i = 0; i + 8 < count; i += 8) putEight(i);
      putEight(count - 8);
      return;
    }
    if (count >= 4) {
      putFour(0);
      putFour(count - 4);
      return;
    }
    if (count >= 2) {
      auto putTwo = [&](size_t at) {
        const uint32_t two = uint32_t(bytes[at]) | uint32_t(attr) << 8 |
                             uint32_t(bytes[at + 1]) << 16 | uint32_t(attr) << 24;
        std::memcpy(static_cast<void*>(cells + at), &two, sizeof two);
      };
      putTwo(0);
      putTwo(count - 2);
      return;
    }
  }
  for (size_t i = 0; i < count; ++i) cells[i] = Cell{bytes[i], attr};
}

// A piece that goes past the cursor's row: each row's part at once.
[[gnu::noinline]] void PutWrappingText(const uint8_t* bytes, size_t size) {
  for (;;) {
    const size_t room = size_t(Console.Win.Right - Console.Column + 1);
    const size_t n = size < room ? size : room;
    FillCells(&At(Console.Column, Console.Row), bytes, n, Console.Attr);
    if (!Console.Owned) Renderer.StreamText(bytes, n);
    if (n < room) {
      Console.Column += int(n);
      return;
    }
    NextRow();
    bytes += n;
    size -= n;
    if (size == 0) return;
  }
}

// Nearly every piece ends inside the cursor's row.
inline void PutText(const uint8_t* bytes, size_t size) {
  if (size >= size_t(Console.Win.Right - Console.Column + 1) || !Console.Owned)
    return PutWrappingText(bytes, size);
  FillCells(&At(Console.Column, Console.Row), bytes, size, Console.Attr);
  Console.Column += int(size);
}

}  // namespace

void SetConsoleRenderer(const ConsoleRenderer& renderer) { Renderer = renderer; }

void ConsoleStartup() {
  Console.Attr = 7;
  Console.Path = OutputPath::Direct;
  Console.Win = Window{};
  Console.Column = 1;
  Console.Row = 1;
  Console.Owned = false;
  for (int r = 1; r <= ScreenRows; ++r) BlankRow(r, 1, ScreenColumns);
  Renderer.Startup();
}

void SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || left > right || right > ScreenColumns) return;
  if (top < 1 || top > bottom || bottom > ScreenRows) return;
  Console.Win = Window{left, top, right, bottom};
  Console.Column = left;
  Console.Row = top;
}

Window CurrentWindow() { return Console.Win; }

void GotoXY(int column, int row) {
  const Window& w = Console.Win;
  if (column < 1 || row < 1 || column > w.Right - w.Left + 1 || row > w.Bottom - w.Top + 1) return;
  Console.Column = w.Left + column - 1;
  Console.Row = w.Top + row - 1;
}

int WhereX() { return Console.Column - Console.Win.Left + 1; }
int WhereY() { return Console.Row - Console.Win.Top + 1; }

void SetTextAttr(uint8_t attr) { Console.Attr = attr; }
uint8_t TextAttr() { return Console.Attr; }

void SetOutputPath(OutputPath path) { Console.Path = path; }
OutputPath CurrentOutputPath() { return Console.Path; }

void WriteChar(uint8_t ch) {
  CheckSignals();
  PutText(&ch, 1);
}

void WriteText(std::string_view bytes) {
  CheckSignals();
  PutText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void LineBreak() {
  CheckSignals();
  NextRow();
}

void WriteLine(std::string_view bytes) {
  WriteText(bytes);
  LineBreak();
}

void ClearScreen() {
  CheckSignals();
  if (!Console.Owned) {
    Console.Owned = true;
    Renderer.TakeScreen();
  }
  const Window& w = Console.Win;
  for (int r = w.Top; r <= w.Bottom; ++r) BlankRow(r, w.Left, w.Right);
  Console.Column = w.Left;
  Console.Row = w.Top;
}

void ClearToEndOfLine() {
  CheckSignals();
  BlankRow(Console.Row, Console.Column, Console.Win.Right);
}

const Cell* ScreenRow(int row) { return Console.RowAt[row - 1]; }

Cell ScreenCell(int column, int row) {
  if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) return Cell{};
  return At(column, row);
}

int CursorScreenColumn() { return Console.Column; }
int CursorScreenRow() { return Console.Row; }
bool ScreenOwned() { return Console.Owned; }

}  // namespace platform
