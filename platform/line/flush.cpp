// The flush, from the model to the bytes on the line:
//
//   DrawScreen   the rows whose cells differ from the picture (TerminalView)
//   FindChanges  per row: the changed columns as bit sets (ColumnSet), the
//                erasable blank tail, and which pass each change belongs to
//                (plain, bold, blinking, both)
//   TakeRuns     the changed runs of one attribute, costed two ways: row by
//                row, or in passes (every plain cell first, then the bold
//                ones, ...), which saves the resets bold and blink need
//   DrawRow      the cheaper way's bytes: for each run the shortest move or
//                the cells written on the way (ReachCell), the pen change
//                (Sgr, made once and kept), the glyphs, or EL for the tail
//
// Its speed is held by the benchmarks of `make bench`: the render benchmark
// (bench/render_bench.cpp) and the whole runs' terminal bytes per line.
#include "platform/line/flush.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/line/console.h"
#include "platform/line/output.h"
#include "platform/text/cp437.h"
#include "platform/text/decimal.h"

namespace platform::renderer {
namespace {

// DOS colour order (black, blue, green, cyan, red, magenta, brown, grey)
// to the ANSI order; the mapping is its own inverse.
constexpr char DosToAnsi[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

constexpr uint8_t Bold = 0x08, Blink = 0x80;
constexpr int Unknown = -1;

// What the terminal shows while the screen is owned, as far as it is known.
struct TerminalView {
  Cell Shown[ScreenRows][ScreenColumns];
  // Unknown for both after a glyph in the last column: terminals differ on
  // where the cursor stands then.
  int Column = Unknown, Row = Unknown;
  int Attr = Unknown;  // the pen
};

TerminalView View;

// Numbers in sequences are rows and columns, 1 to 80: their digits, two
// bytes each, copied whole (a number below 10 takes the first).
struct Numbers {
  char Text[ScreenColumns + 1][2];
};

constexpr Numbers NumberTexts = [] {
  Numbers numbers{};
  for (int n = 0; n <= ScreenColumns; ++n) {
    const Decimal digits = DecimalOf(n);
    for (int i = 0; i < digits.Size; ++i) numbers.Text[n][i] = digits.Digits[i];
  }
  return numbers;
}();

constexpr int Digits(int n) { return 1 + (n > 9); }
static_assert(DecimalOf(ScreenColumns).Size == Digits(ScreenColumns));

[[gnu::always_inline]] inline char* PutNumber(char* out, int n) {
  std::memcpy(out, NumberTexts.Text[n], 2);
  return out + Digits(n);
}

char* PutCsi(char* out) {
  out[0] = Esc.Csi[0];
  out[1] = Esc.Csi[1];
  return out + 2;
}

// SGR: only 0, 1, 5, 30-37 and 40-47 exist, so dropping bold or blink
// takes a reset, after which both colours are sent again (the terminal's
// default colours need not be grey on black).
bool NeedsReset(int from, uint8_t to) { return from == Unknown || (from & ~to & (Bold | Blink)); }

// The longest SGR: reset, bold, blink and both colours.
constexpr size_t SgrRoom = 16;

// The sequence that takes the pen from one attribute to another, made once
// and kept: a screen uses a handful of attributes, so nearly every change
// is found here.
struct Sgr {
  uint32_t Key = 0;  // KeyOf(from, to); 0: empty
  uint8_t Size = 0;
  char Bytes[SgrRoom];
};

Sgr SgrMade[256];

uint32_t KeyOf(int from, uint8_t to) { return (uint32_t(from + 1) << 8 | to) + 1; }

[[gnu::noinline]] const Sgr& MakeSgr(Sgr& sgr, int from, uint8_t attr) {
  char* out = sgr.Bytes;
  out[0] = Esc.Csi[0];
  out[1] = Esc.Csi[1];
  out += 2;
  if (from != attr) {
    bool all = NeedsReset(from, attr);
    auto param = [&](char a, char b = 0) {
      if (out != sgr.Bytes + 2) *out++ = ';';
      *out++ = a;
      if (b) *out++ = b;
    };
    if (all) param(Esc.SgrReset);
    if ((attr & Bold) && (all || !(from & Bold))) param(Esc.SgrBold);
    if ((attr & Blink) && (all || !(from & Blink))) param(Esc.SgrBlink);
    if (all || ((attr ^ from) & 0x07)) param(Esc.SgrForeground, DosToAnsi[attr & 0x07]);
    if (all || ((attr ^ from) & 0x70)) param(Esc.SgrBackground, DosToAnsi[(attr >> 4) & 0x07]);
    *out++ = Esc.SgrEnd;
  }
  sgr.Size = from == attr ? 0 : uint8_t(out - sgr.Bytes);
  sgr.Key = KeyOf(from, attr);
  return sgr;
}

// The change from the pen `from` to `to`; nothing when they are the same.
[[gnu::always_inline]] inline const Sgr& SgrOf(int from, uint8_t to) {
  const uint32_t key = KeyOf(from, to);
  Sgr& sgr = SgrMade[(key ^ key >> 5 ^ key >> 10) & 0xFF];
  return sgr.Key == key ? sgr : MakeSgr(sgr, from, to);
}

[[gnu::always_inline]] inline int SgrSize(int from, uint8_t to) {
  return from == to ? 0 : SgrOf(from, to).Size;
}

// Sets the pen to `attr`; at most SgrRoom bytes, and SgrRoom of room used.
[[gnu::always_inline]] inline char* PutAttr(char* out, uint8_t attr) {
  if (View.Attr == attr) return out;
  const Sgr& sgr = SgrOf(View.Attr, attr);
  std::memcpy(out, sgr.Bytes, SgrRoom);
  View.Attr = attr;
  return out + sgr.Size;
}

void UseAttr(uint8_t attr) { Commit(PutAttr(Reserve(SgrRoom), attr)); }

// The ways to bring the cursor to a cell: cursor-forward on its row, a
// carriage return (then forward), a carriage return and line feeds to a row
// below (never one on the bottom row: it would scroll), or a full position.
enum class MoveKind : uint8_t { None, Forward, Return, Lines, Position };

struct Move {
  MoveKind Kind = MoveKind::None;
  int Size = 0;
};

// A move is chosen only when it is no longer than a full position.
constexpr size_t MoveRoom = 8;

// CSI C for one column, CSI n C for more; n at most 79.
struct MoveSizes {
  uint8_t Of[ScreenColumns];
};

constexpr MoveSizes ForwardSizes = [] {
  MoveSizes sizes{};
  for (int n = 1; n < ScreenColumns; ++n) sizes.Of[n] = uint8_t(n == 1 ? 3 : 3 + Digits(n));
  return sizes;
}();

int ForwardSize(int n) { return ForwardSizes.Of[n]; }

// The cheapest way from the cursor at (fromColumn, fromRow) to (column, row).
[[gnu::always_inline]] inline Move PlanMove(int fromColumn, int fromRow, int column, int row) {
  // Forward on the row is never longer than a full position.
  if (row == fromRow && column >= fromColumn)
    return Move{column == fromColumn ? MoveKind::None : MoveKind::Forward,
                ForwardSize(column - fromColumn)};
  const Move position{MoveKind::Position, 4 + Digits(row) + Digits(column)};
  Move move;
  if (row == fromRow) {
    move = Move{MoveKind::Return, 1 + ForwardSize(column - 1)};
  } else if (row > fromRow && fromRow != Unknown) {
    move = Move{MoveKind::Lines, 1 + (row - fromRow) + ForwardSize(column - 1)};
  } else {
    return position;
  }
  return move.Size < position.Size ? move : position;
}

[[gnu::always_inline]] inline Move PlanMove(int column, int row) {
  return PlanMove(View.Column, View.Row, column, row);
}

[[gnu::always_inline]] inline char* PutForward(char* out, int n) {
  if (n == 0) return out;
  out = PutCsi(out);
  if (n > 1) out = PutNumber(out, n);
  *out++ = Esc.CursorForwardEnd;
  return out;
}

// A planned move from the cursor; it may store a few bytes past its end
// within MoveRoom.
[[gnu::always_inline]] inline char* PutMove(char* out, Move move, int column, int row) {
  switch (move.Kind) {
    case MoveKind::None:
      break;
    case MoveKind::Forward:
      out = PutForward(out, column - View.Column);
      break;
    case MoveKind::Return:
      *out++ = Esc.CarriageReturn;
      out = PutForward(out, column - 1);
      break;
    case MoveKind::Lines: {
      *out++ = Esc.CarriageReturn;
      constexpr char feeds[MoveRoom] = {Esc.LineFeed, Esc.LineFeed, Esc.LineFeed, Esc.LineFeed,
                                        Esc.LineFeed, Esc.LineFeed, Esc.LineFeed, Esc.LineFeed};
      std::memcpy(out, feeds, sizeof feeds);
      out += row - View.Row;
      out = PutForward(out, column - 1);
      break;
    }
    case MoveKind::Position:
      out = PutCsi(out);
      out = PutNumber(out, row);
      *out++ = ';';
      out = PutNumber(out, column);
      *out++ = Esc.CursorPositionEnd;
      break;
  }
  View.Column = column;
  View.Row = row;
  return out;
}

void MoveTo(int column, int row) {
  Move move = PlanMove(column, row);
  if (move.Kind != MoveKind::None) Commit(PutMove(Reserve(2 * MoveRoom), move, column, row));
}

// A blank erased by EL takes only the colours of the pen, so EL stands in
// for written blanks only when the attribute has neither bold nor blink.
bool ErasableBlank(Cell c) { return c.Char == ' ' && (c.Attr & (Bold | Blink)) == 0; }

// Columns as bits: bit c - 1 of the 80 stands for column c.
struct ColumnSet {
  uint64_t Low = 0, High = 0;  // columns 1-64, 65-80
};

constexpr ColumnSet AllColumns{~uint64_t(0), 0xFFFF};

// Columns [column, end), 1 <= column <= end <= 81.
ColumnSet Span(int column, int end) {
  const int from = column - 1, to = end - 1;  // bits
  const uint64_t all = ~uint64_t(0);
  if (from >= to) return ColumnSet{};
  if (to <= 64) return ColumnSet{(to == 64 ? all : (uint64_t(1) << to) - 1) & all << from, 0};
  const uint64_t high = (uint64_t(1) << (to - 64)) - 1;
  if (from >= 64) return ColumnSet{0, high & all << (from - 64)};
  return ColumnSet{all << from, high};
}

void Remove(ColumnSet& set, int column, int end) {
  const ColumnSet span = Span(column, end);
  set.Low &= ~span.Low;
  set.High &= ~span.High;
}

// The first column from `column` (at most 81) on that is (or, with `in`
// false, is not) in the set; 81 when there is none.
[[gnu::always_inline]] inline int NextColumn(const ColumnSet& set, int column, bool in) {
  const uint64_t flip = in ? 0 : ~uint64_t(0);
  if (column <= 64) {
    const uint64_t w = (set.Low ^ flip) >> (column - 1);
    if (w) return column + std::countr_zero(w);
    column = 65;
  }
  // Column 81 stands in the set, so that the search ends there.
  return column + std::countr_zero((((set.High ^ flip) & 0xFFFF) | 0x10000) >> (column - 65));
}

int CountFrom(const ColumnSet& set, int column) {
  if (column > 64) return std::popcount(set.High >> (column - 65));
  return std::popcount(set.Low >> (column - 1)) + std::popcount(set.High);
}

// Takes the first column out of the set; 81 when it is empty.
[[gnu::always_inline]] inline int TakeFirst(ColumnSet& set) {
  if (set.Low) {
    const int column = 1 + std::countr_zero(set.Low);
    set.Low &= set.Low - 1;
    return column;
  }
  const int column = 65 + std::countr_zero(set.High | 0x10000);
  set.High &= set.High - 1;
  return column;
}

// Column n + 1 for each column n of the set (column 81 included).
constexpr ColumnSet Shifted(const ColumnSet& set) {
  return ColumnSet{set.Low << 1, set.High << 1 | set.Low >> 63};
}

// The set of one column, 1 to 81; none for a larger one.
constexpr ColumnSet OneColumn(int column) {
  if (column <= 64) return ColumnSet{uint64_t(1) << (column - 1), 0};
  return ColumnSet{0, column <= ScreenColumns + 1 ? uint64_t(1) << (column - 65) : 0};
}

constexpr ColumnSet operator&(const ColumnSet& a, const ColumnSet& b) {
  return ColumnSet{a.Low & b.Low, a.High & b.High};
}
constexpr ColumnSet operator|(const ColumnSet& a, const ColumnSet& b) {
  return ColumnSet{a.Low | b.Low, a.High | b.High};
}
constexpr ColumnSet operator~(const ColumnSet& a) { return ColumnSet{~a.Low, ~a.High}; }

// A row's cells as 16-bit words, copied out of the model and the picture so
// that the loops below, free of aliasing, run on many cells at a time.
struct RowWords {
  uint16_t W[ScreenColumns];
};

RowWords WordsOf(const Cell* row) {
  RowWords words;
  std::memcpy(words.W, row, sizeof words.W);
  return words;
}

constexpr bool LittleEndian = std::endian::native == std::endian::little;
constexpr uint16_t AttrBits = LittleEndian ? 0xFF00 : 0x00FF;

constexpr uint8_t CharOf(uint16_t word) { return uint8_t(LittleEndian ? word : word >> 8); }
constexpr uint8_t AttrOf(uint16_t word) { return uint8_t(LittleEndian ? word >> 8 : word); }

// Bold and blink can only be dropped by a reset, so drawing the changes in
// passes, plain cells first, then bold, blinking, both, often saves a reset
// or two on every row at the price of some moves. A pass draws either every
// change or the changes whose attribute has one mix of bold and blink (0
// none, 1 bold, 2 blink, 3 both).
constexpr int PassCount = 4;
constexpr int AllCells = -1;

int PassOf(uint8_t attr) { return (attr & Bold) >> 3 | (attr & Blink) >> 6; }

// One byte per column, a flag in each of its low bits.
using Flags = uint8_t[ScreenColumns];
enum FlagBit : uint8_t { ChangedBit = 1, StartBit = 2 };
constexpr int FlagPlanes = 2;

// Flag bit `plane` of eight columns as eight bits, the first column in bit 0.
[[gnu::always_inline]] inline uint64_t PackEight(uint64_t eight, int plane) {
  if constexpr (!LittleEndian) {
    uint64_t swapped = 0;
    for (int k = 0; k < 8; ++k) swapped |= (eight >> (8 * k) & 0xFF) << (56 - 8 * k);
    eight = swapped;
  }
  // Each byte's bit lands alone on bit 56 + its place in the product.
  return ((eight >> plane & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56;
}

// Each flag bit as a set of columns.
void Pack(const Flags& flags, ColumnSet (&planes)[FlagPlanes]) {
  uint64_t low[FlagPlanes] = {}, high[FlagPlanes] = {};
  auto take = [&](uint64_t (&sets)[FlagPlanes], int k, int shift) {
    uint64_t eight;
    std::memcpy(&eight, flags + 8 * k, sizeof eight);
    sets[0] |= PackEight(eight, 0) << shift;
    sets[1] |= PackEight(eight, 1) << shift;
  };
  for (int k = 0; k < 8; ++k) take(low, k, 8 * k);
  take(high, 8, 0);
  take(high, 9, 8);
  for (int plane = 0; plane < FlagPlanes; ++plane) planes[plane] = ColumnSet{low[plane], high[plane]};
}

// Columns `column` to 80, 1 <= column <= 81.
constexpr ColumnSet ColumnsFrom(int column) {
  if (column <= 64) return ColumnSet{~uint64_t(0) << (column - 1), 0xFFFF};
  return ColumnSet{0, (uint64_t(0xFFFF) << (column - 65)) & 0xFFFF};
}

// The cells of a row that differ from what the terminal shows, found once
// per flush.
struct RowChanges {
  int Tail = ScreenColumns + 1;    // from here on the row is one erasable blank
  int Passes = 0;                  // bit n: a changed cell is drawn in pass n
  ColumnSet Changed;               // less the cells written on the way to others
  ColumnSet Starts;                // column 1 and each change of attribute
  ColumnSet Wide;                  // UTF-8: cells whose glyph is not their own byte
  ColumnSet PassCells[PassCount];  // the changed cells of each pass
  // Each cell's glyph when it is one byte, with room behind to copy 16 at a time.
  char Bytes[ScreenColumns + 16];
};

RowChanges Changes[ScreenRows];

// The first column of the row's blank tail: from there on every cell is the
// same erasable blank as the last; 81 when the last cell is no such blank.
int TailStart(const Cell* row, const RowWords& want) {
  if (!ErasableBlank(row[ScreenColumns - 1])) return ScreenColumns + 1;
  const uint16_t last = want.W[ScreenColumns - 1];
  int column = ScreenColumns;
  while (column > 1 && want.W[column - 2] == last) --column;
  return column;
}

void FindChanges(int row, RowChanges& changes) {
  const Cell* cells = ScreenRow(row);
  const RowWords want = WordsOf(cells), shown = WordsOf(View.Shown[row - 1]);
  // Each cell's left neighbour; column 1 has none, so it starts a stretch.
  uint16_t before[ScreenColumns];
  before[0] = uint16_t(want.W[0] ^ AttrBits);
  std::memcpy(before + 1, want.W, sizeof before - sizeof before[0]);
  Flags flags;
  for (int i = 0; i < ScreenColumns; ++i)
    flags[i] = uint8_t((want.W[i] != shown.W[i] ? ChangedBit : 0) |
                       (((want.W[i] ^ before[i]) & AttrBits) != 0 ? StartBit : 0));
  ColumnSet planes[FlagPlanes];
  Pack(flags, planes);
  changes.Changed = planes[0];
  changes.Starts = planes[1];
  // The cells of each pass, a stretch of one attribute at a time.
  ColumnSet cellsOf[PassCount] = {};
  ColumnSet starts = changes.Starts, from = AllColumns;
  for (int column = TakeFirst(starts);;) {
    const int pass = PassOf(cells[column - 1].Attr);
    column = TakeFirst(starts);
    const ColumnSet rest = ColumnsFrom(column);
    cellsOf[pass] = cellsOf[pass] | (from & ~rest);
    if (column > ScreenColumns) break;
    from = rest;
  }
  changes.Passes = 0;
  for (int pass = 0; pass < PassCount; ++pass) {
    changes.PassCells[pass] = cellsOf[pass] & changes.Changed;
    const ColumnSet& mine = changes.PassCells[pass];
    changes.Passes |= (mine.Low | mine.High) != 0 ? 1 << pass : 0;
  }
  changes.Tail = TailStart(cells, want);
  // The bytes as they are; those that are no glyph of their own are rare.
  uint8_t bytes[ScreenColumns], odd = 0;
  for (int i = 0; i < ScreenColumns; ++i) bytes[i] = CharOf(want.W[i]);
  for (int i = 0; i < ScreenColumns; ++i) odd |= uint8_t(bytes[i] - 0x20) > 0x5E;
  std::memcpy(changes.Bytes, bytes, sizeof bytes);
  changes.Wide = ColumnSet{};
  if (!odd) return;
  if (Glyphs.In == Charset::Cp437) {
    for (int i = 0; i < ScreenColumns; ++i) changes.Bytes[i] = Cp437ForTerminal(bytes[i]);
  } else {
    // A byte from 20h to 7Eh is its own glyph in UTF-8.
    for (int i = 0; i < ScreenColumns; ++i) flags[i] = uint8_t(bytes[i] - 0x20) > 0x5E;
    Pack(flags, planes);
    changes.Wide = planes[0];
  }
}

// A stretch of changed cells in one attribute, split where the erasable
// tail begins.
struct Run {
  uint8_t Start, End, Attr;  // columns [Start, End)
};

// The glyphs of cells [column, end), all in one attribute; the cells of the
// row's picture are brought up to date at the end of the flush.
[[gnu::always_inline]] inline char* PutGlyphs(char* out, int column, int end, const Cell* want,
                                              const RowChanges& changes) {
  const int count = end - column;
  if (Glyphs.In == Charset::Cp437 || NextColumn(changes.Wide, column, true) >= end) {
    // Whole blocks of 16: the room reserved for a row covers what lies past
    // the end. Unrolled, since a loop would be made a call of memcpy.
    const char* bytes = changes.Bytes + column - 1;
    std::memcpy(out, bytes, 16);
    if (count > 16) {
      std::memcpy(out + 16, bytes + 16, 16);
      if (count > 32) {
        std::memcpy(out + 32, bytes + 32, 16);
        if (count > 48) {
          std::memcpy(out + 48, bytes + 48, 16);
          if (count > 64) std::memcpy(out + 64, bytes + 64, 16);
        }
      }
    }
    return out + count;
  }
  for (const Cell* cell = want + column - 1; cell < want + end - 1; ++cell) {
    const Glyph& g = Glyphs.Of[cell->Char];
    std::memcpy(out, g.Bytes, sizeof g.Bytes);
    out += g.Size;
  }
  return out;
}

// Writes cells [column, end) of the row as the model has them; the cursor
// is at `column`.
[[gnu::always_inline]] inline char* PutCells(char* out, int column, int end, const Cell* want,
                                             const RowChanges& changes) {
  for (int c = column; c < end;) {
    const int stop = std::min(NextColumn(changes.Starts, c + 1, true), end);
    out = PutAttr(out, want[c - 1].Attr);
    out = PutGlyphs(out, c, stop, want, changes);
    c = stop;
  }
  if (end <= ScreenColumns)
    View.Column = end;
  else
    View.Column = View.Row = Unknown;
  return out;
}

// Bytes it takes to write cells [column, end) as the model has them,
// starting with the pen `attr`; leaves the pen it would end with.
[[gnu::always_inline]] inline int WriteSize(int column, int end, const Cell* want,
                                            const RowChanges& changes, int& attr) {
  int size = end - column;
  if (Glyphs.In != Charset::Cp437 && NextColumn(changes.Wide, column, true) < end) {
    size = 0;
    for (int c = column; c < end; ++c) size += Glyphs.Of[want[c - 1].Char].Size;
  }
  for (int c = column; c < end; c = NextColumn(changes.Starts, c + 1, true)) {
    size += SgrSize(attr, want[c - 1].Attr);
    attr = want[c - 1].Attr;
  }
  return size;
}

// Brings the cursor to (column, row), where a cell in `attr` is written
// next: by a move, or by writing the model's cells between the cursor (or
// the start of the row) and the target, whichever sends fewer bytes with
// the attribute change that follows. The cells written on the way either
// show already what they hold or are due anyway.
[[gnu::always_inline]] inline char* ReachCell(char* out, int column, int row, uint8_t attr,
                                              const Cell* want, RowChanges& changes,
                                              bool drawnAgain) {
  Move move = PlanMove(column, row);
  if (move.Kind == MoveKind::None) return out;
  int best = move.Size + SgrSize(View.Attr, attr);
  int from = 0;  // write from this column; 0: move
  Move lead{};   // the move before writing from column 1
  // Every glyph takes a byte at least, which bounds the gaps worth weighing.
  if (move.Kind == MoveKind::Forward && column - View.Column <= best) {
    int pen = View.Attr;
    int size = WriteSize(View.Column, column, want, changes, pen);
    if (size <= best) size += SgrSize(pen, attr);
    if (size <= best) best = size, from = View.Column;
  }
  if (column > 1 && column < best) {
    Move home = PlanMove(1, row);
    if (home.Kind == MoveKind::Return || home.Kind == MoveKind::Lines) {
      int pen = View.Attr;
      int size = home.Size + WriteSize(1, column, want, changes, pen);
      if (size < best) size += SgrSize(pen, attr);
      if (size < best) best = size, from = 1, lead = home;
    }
  }
  if (from == 0) return PutMove(out, move, column, row);
  if (from == 1) out = PutMove(out, lead, 1, row);
  // Passes that draw the row later skip what was written here.
  if (drawnAgain) Remove(changes.Changed, from, column);
  return PutCells(out, from, column, want, changes);
}

// The moves and attribute changes of one way through the changed runs (the
// glyphs cost the same in every order; writing over gaps and EL, which
// save alike in both, are left out).
struct Walk {
  bool Started = false;
  int FirstColumn = 0, FirstRow = 0, FirstAttr = 0;
  int Column = Unknown, Row = Unknown, Attr = Unknown;
  int Bytes = 0;
};

[[gnu::always_inline]] inline void Visit(Walk& walk, const Run& run, int row) {
  if (!walk.Started) {
    walk.Started = true;
    walk.FirstColumn = run.Start;
    walk.FirstRow = row;
    walk.FirstAttr = run.Attr;
  } else {
    walk.Bytes +=
        PlanMove(walk.Column, walk.Row, run.Start, row).Size + SgrSize(walk.Attr, run.Attr);
  }
  // After the last column the cursor's place is unknown.
  const bool known = run.End <= ScreenColumns;
  walk.Column = known ? run.End : Unknown;
  walk.Row = known ? row : Unknown;
  walk.Attr = run.Attr;
}

// Joins a walk on to where the cursor and pen stand after `at`.
void Follow(Walk& at, const Walk& walk) {
  if (!walk.Started) return;
  at.Bytes += PlanMove(at.Column, at.Row, walk.FirstColumn, walk.FirstRow).Size +
              SgrSize(at.Attr, uint8_t(walk.FirstAttr)) + walk.Bytes;
  at.Column = walk.Column;
  at.Row = walk.Row;
  at.Attr = walk.Attr;
}

// Takes the row's runs into both walks.
void TakeRuns(int row, const RowChanges& changes, Walk& rowByRow, Walk (&passes)[PassCount]) {
  const Cell* want = ScreenRow(row);
  // A run starts where a stretch of changes does, where the attribute
  // changes and where the tail begins; it ends at the next start or where
  // the stretch ends.
  const ColumnSet& changed = changes.Changed;
  const ColumnSet split = changes.Starts | OneColumn(changes.Tail);
  ColumnSet starts = changed & (split | ~Shifted(changed));
  ColumnSet ends = Shifted(changed) & (split | ~changed);
  for (int c = TakeFirst(starts); c <= ScreenColumns; c = TakeFirst(starts)) {
    const uint8_t attr = want[c - 1].Attr;
    const Run run{uint8_t(c), uint8_t(TakeFirst(ends)), attr};
    Visit(rowByRow, run, row);
    Visit(passes[PassOf(attr)], run, row);
  }
}

// What one call of DrawRow can send: every cell with an attribute change
// of its own, and a move and the cells written on the way to each stretch
// of changes (at most 40), which together are never longer than a move and
// an attribute change; and the blocks of glyph bytes copied past the end.
constexpr size_t RowRoom = ScreenColumns * (SgrRoom + sizeof(Glyph::Bytes)) +
                           ScreenColumns / 2 * (4 * MoveRoom + SgrRoom) + 64;

void DrawRow(int row, int pass) {
  RowChanges& changes = Changes[row - 1];
  const Cell* want = ScreenRow(row);
  const ColumnSet& cells = pass == AllCells ? AllColumns : changes.PassCells[pass];
  // The stretches of the pass's cells still to draw, split where the tail
  // begins; cells written on the way to one are not drawn again. Those lie
  // before the stretch they lead to, so the set need not be taken again.
  const ColumnSet due = changes.Changed & cells;
  const bool drawnAgain = pass != AllCells && (changes.Passes >> (pass + 1)) != 0;
  const ColumnSet tail = OneColumn(changes.Tail);
  ColumnSet starts = due & (tail | ~Shifted(due));
  ColumnSet ends = Shifted(due) & (tail | ~due);
  char* out = Reserve(RowRoom);
  for (int c = TakeFirst(starts); c <= ScreenColumns; c = TakeFirst(starts)) {
    const int stop = TakeFirst(ends);
    // Only the tail is left. EL sends it when it changes more cells than
    // the three bytes EL costs. Nothing was written in the tail since the
    // changes were found: cells written on the way to a stretch lie before it.
    if (c >= changes.Tail && CountFrom(changes.Changed, c) > 3) {
      const uint8_t attr = want[c - 1].Attr;
      out = ReachCell(out, c, row, attr, want, changes, drawnAgain);
      out = PutAttr(out, attr);
      std::memcpy(out, Esc.EraseLineToEnd, 3);
      out += 3;
      break;
    }
    out = ReachCell(out, c, row, want[c - 1].Attr, want, changes, drawnAgain);
    out = PutCells(out, c, stop, want, changes);
  }
  Commit(out);
}

}  // namespace

void DrawScreen() {
  bool changed[ScreenRows];
  int passesUsed = 0;
  for (int row = 1; row <= ScreenRows; ++row) {
    changed[row - 1] = std::memcmp(ScreenRow(row), View.Shown[row - 1], sizeof View.Shown[0]) != 0;
    if (!changed[row - 1]) continue;
    FindChanges(row, Changes[row - 1]);
    passesUsed |= Changes[row - 1].Passes;
  }
  // With changes of one mix of bold and blink there is only one way.
  bool inPasses = false;
  if ((passesUsed & (passesUsed - 1)) != 0) {
    Walk start;
    start.Started = true;
    start.Column = View.Column;
    start.Row = View.Row;
    start.Attr = View.Attr;
    Walk rowByRow = start, passes[PassCount];
    for (int row = 1; row <= ScreenRows; ++row)
      if (changed[row - 1]) TakeRuns(row, Changes[row - 1], rowByRow, passes);
    Walk walk = start;
    for (const Walk& pass : passes) Follow(walk, pass);
    inPasses = walk.Bytes < rowByRow.Bytes;
  }
  if (inPasses) {
    for (int pass = 0; pass < PassCount; ++pass)
      for (int row = 1; row <= ScreenRows; ++row)
        if (changed[row - 1] && (Changes[row - 1].Passes & (1 << pass))) DrawRow(row, pass);
  } else {
    for (int row = 1; row <= ScreenRows; ++row)
      if (changed[row - 1]) DrawRow(row, AllCells);
  }
  for (int row = 1; row <= ScreenRows; ++row)
    if (changed[row - 1]) std::memcpy(View.Shown[row - 1], ScreenRow(row), sizeof View.Shown[0]);
  MoveTo(CursorScreenColumn(), CursorScreenRow());
}

void StartScreen() {
  Emit(Esc.AutowrapOff);
  View.Attr = View.Column = View.Row = Unknown;
  UseAttr(7);
  MoveTo(1, 1);
  Emit(Esc.EraseDisplay);
  for (auto& row : View.Shown)
    for (Cell& cell : row) cell = Cell{' ', 7};
}

void EndScreen() {
  DrawScreen();
  int row = CursorScreenRow();
  View.Column = View.Row = Unknown;
  MoveTo(1, row);
  const char reset[] = {Esc.Csi[0], Esc.Csi[1], Esc.SgrReset, Esc.SgrEnd};
  Emit(reset, sizeof reset);
  Emit(Esc.AutowrapOn);
  if (CursorScreenColumn() != 1) Emit(Esc.NewLine);
}

}  // namespace platform::renderer
