#include "platform/terminal.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/posix/terminal_posix.h"
#include "platform/process.h"
#include "platform/telnet.h"

namespace platform {
namespace {

struct Sequences {
  const char* Csi;
  char CursorPositionEnd;  // CSI row ; column H
  char CursorForwardEnd;   // CSI n C
  char SgrEnd;             // CSI params m
  char SgrReset, SgrBold, SgrBlink, SgrForeground, SgrBackground;
  const char* EraseLineToEnd;
  const char* EraseDisplay;
  const char* AutowrapOff;
  const char* AutowrapOn;
  const char* NewLine;
  char CarriageReturn, LineFeed;
};

constexpr Sequences Esc{.Csi = "\x1b[",
                        .CursorPositionEnd = 'H',
                        .CursorForwardEnd = 'C',
                        .SgrEnd = 'm',
                        .SgrReset = '0',
                        .SgrBold = '1',
                        .SgrBlink = '5',
                        .SgrForeground = '3',
                        .SgrBackground = '4',
                        .EraseLineToEnd = "\x1b[K",
                        .EraseDisplay = "\x1b[2J",
                        .AutowrapOff = "\x1b[?7l",
                        .AutowrapOn = "\x1b[?7h",
                        .NewLine = "\r\n",
                        .CarriageReturn = '\r',
                        .LineFeed = '\n'};

// DOS colour order (black, blue, green, cyan, red, magenta, brown, grey)
// to the ANSI order; the mapping is its own inverse.
constexpr char DosToAnsi[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

constexpr uint8_t Bold = 0x08, Blink = 0x80;
constexpr int Unknown = -1;

struct Glyph {
  uint8_t Size;
  char Bytes[4];
};

// What the terminal shows while the screen is owned, as far as it is known.
struct TerminalView {
  Cell Shown[ScreenRows][ScreenColumns];
  // Unknown for both after a glyph in the last column: terminals differ on
  // where the cursor stands then.
  int Column = Unknown, Row = Unknown;
  int Attr = Unknown;  // the pen
};

struct RendererState {
  bool Owned = false;
  bool Gone = false;  // output failed: the caller is gone, nothing more is sent
  Charset Glyphs = Charset::Utf8;
  Glyph GlyphOf[256];
  TerminalSink Sink = nullptr;
  TerminalView View;
  // Bytes not yet written; a fixed buffer so that output never allocates
  // (the memory-exhausted stop writes through here too).
  char Pending[16384];
  size_t PendingSize = 0;
};

RendererState Term;
TerminalView& View = Term.View;

void BuildGlyphs(Charset charset) {
  Term.Glyphs = charset;
  for (int b = 0; b < 256; ++b) {
    Glyph& g = Term.GlyphOf[b];
    if (charset == Charset::Utf8) {
      g.Size = uint8_t(Cp437ToUtf8(uint8_t(b), g.Bytes));
    } else {
      g.Bytes[0] = Cp437ForTerminal(uint8_t(b));
      g.Size = 1;
    }
  }
}

// Output before any start-up (a stop in a test's child) still has glyphs.
const bool GlyphsBuilt = (BuildGlyphs(Charset::Utf8), true);

void WriteOut() {
  if (Term.PendingSize == 0) return;
  size_t size = Term.PendingSize;
  Term.PendingSize = 0;
  if (Term.Gone) return;
  bool ok = Term.Sink ? Term.Sink(Term.Pending, size) : WriteStandardOutput(Term.Pending, size);
  if (!ok) {
    Term.Gone = true;
    NoteCallerGone(GoneCause::OutputGone);
  }
}

// Room for `size` more bytes (a row's worth at most); sequences and glyphs
// are built in place there and taken by Commit.
char* Reserve(size_t size) {
  if (sizeof Term.Pending - Term.PendingSize < size) WriteOut();
  return Term.Pending + Term.PendingSize;
}

void Commit(const char* end) { Term.PendingSize = size_t(end - Term.Pending); }

void Emit(const char* bytes, size_t size) {
  while (size > 0) {
    if (Term.PendingSize == sizeof Term.Pending) WriteOut();
    size_t room = sizeof Term.Pending - Term.PendingSize;
    size_t n = size < room ? size : room;
    std::memcpy(Term.Pending + Term.PendingSize, bytes, n);
    Term.PendingSize += n;
    bytes += n;
    size -= n;
  }
}

void Emit(const char* text) { Emit(text, std::strlen(text)); }

// Numbers in sequences are rows and columns, 1 to 80.
int Digits(int n) { return n < 10 ? 1 : 2; }

char* PutNumber(char* out, int n) {
  if (n >= 10) *out++ = char('0' + n / 10);
  *out++ = char('0' + n % 10);
  return out;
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

int SgrSize(int from, uint8_t to) {
  if (from == to) return 0;
  if (NeedsReset(from, to)) return 10 + ((to & Bold) ? 2 : 0) + ((to & Blink) ? 2 : 0);
  // CSI, the parameters with a separator between each two, the final byte.
  int added = ((to & ~from & Bold) ? 1 : 0) + ((to & ~from & Blink) ? 1 : 0);
  int colours = (((to ^ from) & 0x07) ? 1 : 0) + (((to ^ from) & 0x70) ? 1 : 0);
  return 2 + added + 2 * colours + (added + colours - 1) + 1;
}

void UseAttr(uint8_t attr) {
  int from = View.Attr;
  if (from == attr) return;
  char* const begin = Reserve(16);
  char* out = PutCsi(begin);
  bool all = NeedsReset(from, attr);
  auto param = [&](char a, char b = 0) {
    if (out != begin + 2) *out++ = ';';
    *out++ = a;
    if (b) *out++ = b;
  };
  if (all) param(Esc.SgrReset);
  if ((attr & Bold) && (all || !(from & Bold))) param(Esc.SgrBold);
  if ((attr & Blink) && (all || !(from & Blink))) param(Esc.SgrBlink);
  if (all || ((attr ^ from) & 0x07)) param(Esc.SgrForeground, DosToAnsi[attr & 0x07]);
  if (all || ((attr ^ from) & 0x70)) param(Esc.SgrBackground, DosToAnsi[(attr >> 4) & 0x07]);
  *out++ = Esc.SgrEnd;
  Commit(out);
  View.Attr = attr;
}

// The ways to bring the cursor to a cell: cursor-forward on its row, a
// carriage return (then forward), a carriage return and line feeds to a row
// below (never one on the bottom row: it would scroll), or a full position.
enum class MoveKind : uint8_t { None, Forward, Return, Lines, Position };

struct Move {
  MoveKind Kind = MoveKind::None;
  int Size = 0;
};

int ForwardSize(int n) { return n == 0 ? 0 : n == 1 ? 3 : 3 + Digits(n); }

// The cheapest way from the cursor at (fromColumn, fromRow) to (column, row).
Move PlanMove(int fromColumn, int fromRow, int column, int row) {
  Move best{MoveKind::Position, 4 + Digits(row) + Digits(column)};
  if (fromRow == Unknown) return best;
  if (row == fromRow) {
    if (column == fromColumn) return Move{MoveKind::None, 0};
    int size = column > fromColumn ? ForwardSize(column - fromColumn) : 1 + ForwardSize(column - 1);
    if (size < best.Size) best = Move{column > fromColumn ? MoveKind::Forward : MoveKind::Return, size};
  } else if (row > fromRow) {
    int size = 1 + (row - fromRow) + ForwardSize(column - 1);
    if (size < best.Size) best = Move{MoveKind::Lines, size};
  }
  return best;
}

Move PlanMove(int column, int row) { return PlanMove(View.Column, View.Row, column, row); }

char* PutForward(char* out, int n) {
  if (n == 0) return out;
  out = PutCsi(out);
  if (n > 1) out = PutNumber(out, n);
  *out++ = Esc.CursorForwardEnd;
  return out;
}

void EmitMove(Move move, int column, int row) {
  if (move.Kind == MoveKind::None) return;
  char* out = Reserve(16);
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
    case MoveKind::Lines:
      *out++ = Esc.CarriageReturn;
      for (int r = View.Row; r < row; ++r) *out++ = Esc.LineFeed;
      out = PutForward(out, column - 1);
      break;
    case MoveKind::Position:
      out = PutCsi(out);
      out = PutNumber(out, row);
      *out++ = ';';
      out = PutNumber(out, column);
      *out++ = Esc.CursorPositionEnd;
      break;
  }
  Commit(out);
  View.Column = column;
  View.Row = row;
}

void MoveTo(int column, int row) { EmitMove(PlanMove(column, row), column, row); }

bool Same(Cell a, Cell b) { return std::bit_cast<uint16_t>(a) == std::bit_cast<uint16_t>(b); }

// A blank erased by EL takes only the colours of the pen, so EL stands in
// for written blanks only when the attribute has neither bold nor blink.
bool ErasableBlank(Cell c) { return c.Char == ' ' && (c.Attr & (Bold | Blink)) == 0; }

// Writes cells [column, end) of the row as the model has them; the cursor
// is at `column`.
void PutCells(int column, int end, int row, const Cell* want) {
  for (int c = column; c < end;) {
    const uint8_t attr = want[c - 1].Attr;
    UseAttr(attr);
    char* out = Reserve(sizeof(Glyph::Bytes) * size_t(end - c));
    for (; c < end && want[c - 1].Attr == attr; ++c) {
      const Glyph& g = Term.GlyphOf[want[c - 1].Char];
      std::memcpy(out, g.Bytes, sizeof g.Bytes);
      out += g.Size;
    }
    Commit(out);
  }
  std::copy(want + column - 1, want + end - 1, View.Shown[row - 1] + column - 1);
  if (end <= ScreenColumns)
    View.Column = end;
  else
    View.Column = View.Row = Unknown;
}

// Passes over the rows draw either every change or the changes whose
// attribute has one mix of bold and blink (0 none, 1 bold, 2 blink, 3 both).
constexpr int AllCells = -1;

int PassOf(uint8_t attr) { return (attr & Bold) >> 3 | (attr & Blink) >> 6; }

// The cells of a row that differ from what the terminal shows, found once
// per flush: runs of one attribute, split where the erasable tail begins.
struct Run {
  uint8_t Start, End, Attr;  // columns [Start, End)
};

struct RowChanges {
  int Count = 0;
  int Tail = ScreenColumns + 1;  // from here on the row is one erasable blank
  int Passes = 0;                // bit n: a run is drawn in pass n
  bool Bridged = false;          // cells of the runs were written on the way to others
  Run Runs[ScreenColumns];
};

RowChanges Changes[ScreenRows];

// Bytes it takes to write cells [column, end) as the model has them,
// starting with the pen `attr`, or more than `limit` when they exceed it;
// leaves the pen it would end with.
int WriteSize(int column, int end, const Cell* want, int& attr, int limit) {
  int size = 0;
  for (int c = column; c < end && size <= limit; ++c) {
    size += SgrSize(attr, want[c - 1].Attr) + Term.GlyphOf[want[c - 1].Char].Size;
    attr = want[c - 1].Attr;
  }
  return size;
}

// Brings the cursor to (column, row), where a cell in `attr` is written
// next: by a move, or by writing the model's cells between the cursor (or
// the start of the row) and the target, whichever sends fewer bytes with
// the attribute change that follows. The cells written on the way either
// show already what they hold or are due anyway.
void ReachCell(int column, int row, uint8_t attr, const Cell* want) {
  Move move = PlanMove(column, row);
  if (move.Kind == MoveKind::None) return;
  int best = move.Size + SgrSize(View.Attr, attr);
  int from = 0;  // write from this column; 0: move
  Move lead{};   // the move before writing from column 1
  // Every glyph takes a byte at least, which bounds the gaps worth weighing.
  if (move.Kind == MoveKind::Forward && column - View.Column <= best) {
    int pen = View.Attr;
    int size = WriteSize(View.Column, column, want, pen, best);
    if (size <= best) size += SgrSize(pen, attr);
    if (size <= best) best = size, from = View.Column;
  }
  if (column > 1 && column < best) {
    Move home = PlanMove(1, row);
    if (home.Kind == MoveKind::Return || home.Kind == MoveKind::Lines) {
      int pen = View.Attr;
      int size = home.Size + WriteSize(1, column, want, pen, best - home.Size);
      if (size < best) size += SgrSize(pen, attr);
      if (size < best) best = size, from = 1, lead = home;
    }
  }
  if (from == 0) {
    EmitMove(move, column, row);
    return;
  }
  if (from == 1) EmitMove(lead, 1, row);
  PutCells(from, column, row, want);
  Changes[row - 1].Bridged = true;
}

void FindChanges(int row, RowChanges& changes) {
  const Cell* want = ScreenRow(row);
  const Cell* shown = View.Shown[row - 1];
  changes.Count = 0;
  changes.Tail = ScreenColumns + 1;
  changes.Passes = 0;
  changes.Bridged = false;
  const Cell last = want[ScreenColumns - 1];
  if (ErasableBlank(last)) {
    changes.Tail = ScreenColumns;
    while (changes.Tail > 1 && Same(want[changes.Tail - 2], last)) --changes.Tail;
  }
  for (int c = 1; c <= ScreenColumns;) {
    if (Same(want[c - 1], shown[c - 1])) {
      ++c;
      continue;
    }
    const uint8_t attr = want[c - 1].Attr;
    const int limit = c < changes.Tail ? changes.Tail : ScreenColumns + 1;
    int end = c + 1;
    while (end < limit && want[end - 1].Attr == attr && !Same(want[end - 1], shown[end - 1])) ++end;
    changes.Runs[changes.Count++] = Run{uint8_t(c), uint8_t(end), attr};
    changes.Passes |= 1 << PassOf(attr);
    c = end;
  }
}

void DrawRow(int row, int pass) {
  RowChanges& changes = Changes[row - 1];
  if (pass != AllCells && !(changes.Passes & (1 << pass))) return;
  const Cell* want = ScreenRow(row);
  const Cell* shown = View.Shown[row - 1];
  auto inPass = [&](const Run& run) { return pass == AllCells || PassOf(run.Attr) == pass; };
  for (int k = 0; k < changes.Count;) {
    const Run& run = changes.Runs[k];
    if (!inPass(run)) {
      ++k;
      continue;
    }
    if (run.Start >= changes.Tail) {
      // Only the tail's runs are left. EL sends them when they change more
      // cells than the three bytes EL costs.
      int due = 0;
      for (int c = run.Start; c <= ScreenColumns; ++c) due += !Same(want[c - 1], shown[c - 1]);
      if (due > 3) {
        ReachCell(run.Start, row, run.Attr, want);
        UseAttr(run.Attr);
        Emit(Esc.EraseLineToEnd);
        std::copy(want + run.Start - 1, want + ScreenColumns, View.Shown[row - 1] + run.Start - 1);
        return;
      }
    }
    int start = run.Start, end = run.End;
    for (++k; k < changes.Count && changes.Runs[k].Start == end && end != changes.Tail &&
              inPass(changes.Runs[k]);
         ++k)
      end = changes.Runs[k].End;
    if (!changes.Bridged) {
      ReachCell(start, row, want[start - 1].Attr, want);
      PutCells(start, end, row, want);
      continue;
    }
    // Writing over a gap on the way may have drawn some of these already.
    for (int c = start; c < end;) {
      if (Same(want[c - 1], shown[c - 1])) {
        ++c;
        continue;
      }
      int stop = c + 1;
      while (stop < end && !Same(want[stop - 1], shown[stop - 1])) ++stop;
      ReachCell(c, row, want[c - 1].Attr, want);
      PutCells(c, stop, row, want);
      c = stop;
    }
  }
}

// Bold and blink can only be dropped by a reset, so drawing the changes in
// passes, plain cells first, then bold, blinking, both, often saves a reset
// or two on every row at the price of some moves.
constexpr int PassCount = 4;

// The moves and attribute changes of one way through the changed runs (the
// glyphs cost the same in every order; writing over gaps and EL, which
// save alike in both, are left out).
struct Walk {
  bool Started = false;
  int FirstColumn = 0, FirstRow = 0, FirstAttr = 0;
  int Column = Unknown, Row = Unknown, Attr = Unknown;
  int Bytes = 0;
};

void Visit(Walk& walk, const Run& run, int row) {
  if (!walk.Started) {
    walk.Started = true;
    walk.FirstColumn = run.Start;
    walk.FirstRow = row;
    walk.FirstAttr = run.Attr;
  } else {
    walk.Bytes += PlanMove(walk.Column, walk.Row, run.Start, row).Size + SgrSize(walk.Attr, run.Attr);
  }
  bool lastColumn = run.End > ScreenColumns;
  walk.Column = lastColumn ? Unknown : run.End;
  walk.Row = lastColumn ? Unknown : row;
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

void DrawScreen() {
  bool changed[ScreenRows];
  Walk start;
  start.Started = true;
  start.Column = View.Column;
  start.Row = View.Row;
  start.Attr = View.Attr;
  Walk rowByRow = start, passes[PassCount];
  int passesUsed = 0;
  for (int row = 1; row <= ScreenRows; ++row) {
    changed[row - 1] = std::memcmp(ScreenRow(row), View.Shown[row - 1], sizeof View.Shown[0]) != 0;
    if (!changed[row - 1]) continue;
    RowChanges& changes = Changes[row - 1];
    FindChanges(row, changes);
    for (int k = 0; k < changes.Count; ++k) {
      const Run& run = changes.Runs[k];
      Visit(rowByRow, run, row);
      Visit(passes[PassOf(run.Attr)], run, row);
    }
    passesUsed |= changes.Passes;
  }
  bool inPasses = false;
  if ((passesUsed & (passesUsed - 1)) != 0) {
    Walk walk = start;
    for (const Walk& pass : passes) Follow(walk, pass);
    inPasses = walk.Bytes < rowByRow.Bytes;
  }
  if (inPasses) {
    for (int pass = 0; pass < PassCount; ++pass)
      for (int row = 1; row <= ScreenRows; ++row)
        if (changed[row - 1]) DrawRow(row, pass);
  } else {
    for (int row = 1; row <= ScreenRows; ++row)
      if (changed[row - 1]) DrawRow(row, AllCells);
  }
  MoveTo(CursorScreenColumn(), CursorScreenRow());
}

}  // namespace

void TerminalStartup() {
  WriteOut();
  Term.Owned = false;
  View.Column = View.Row = View.Attr = Unknown;
  BuildGlyphs(CharsetFromEnvironment());
}

void SetCharset(Charset charset) { BuildGlyphs(charset); }
Charset CurrentCharset() { return Term.Glyphs; }

void SetTerminalSink(TerminalSink sink) {
  WriteOut();
  Term.Sink = sink;
  Term.Gone = false;
}

void TerminalStreamText(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const Glyph& g = Term.GlyphOf[bytes[i]];
    Emit(g.Bytes, g.Size);
  }
}

void TerminalStreamLineBreak() {
  Emit(Esc.NewLine);
  WriteOut();
}

void TerminalTakeScreen() {
  // A partial line of the stream goes out before the screen is taken.
  WriteOut();
  Term.Owned = true;
  Emit(Esc.AutowrapOff);
  View.Attr = View.Column = View.Row = Unknown;
  UseAttr(7);
  MoveTo(1, 1);
  Emit(Esc.EraseDisplay);
  for (auto& row : View.Shown)
    for (Cell& cell : row) cell = Cell{' ', 7};
}

void FlushConsole() {
  if (Term.Owned) DrawScreen();
  WriteOut();
}

void TerminalRestore() {
  if (Term.Owned) {
    DrawScreen();
    int row = CursorScreenRow();
    View.Column = View.Row = Unknown;
    MoveTo(1, row);
    const char reset[] = {Esc.Csi[0], Esc.Csi[1], Esc.SgrReset, Esc.SgrEnd};
    Emit(reset, sizeof reset);
    Emit(Esc.AutowrapOn);
    if (CursorScreenColumn() != 1) Emit(Esc.NewLine);
    Term.Owned = false;
  } else if (CursorScreenColumn() != 1) {
    // A stream that ends inside a line still leaves the next prompt on a line of its own.
    Emit(Esc.NewLine);
  }
  WriteOut();
  RestoreKeyboardModes();
}

void TerminalKeyboardMode() { SaveAndSetKeyboardModes(); }

bool WriteStandardOutput(const char* bytes, size_t size) {
  return TelnetActive() ? WriteTelnetData(bytes, size) : WriteStandardOutputAsIs(bytes, size);
}

Charset ChooseCharset(const char* lcAll, const char* lcCtype, const char* lang,
                      const char* override) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
  auto equalNoCase = [&](const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
      if (lower(*a) != lower(*b)) return false;
    return *a == *b;
  };
  if (override && equalNoCase(override, "cp437")) return Charset::Cp437;
  if (override && (equalNoCase(override, "utf8") || equalNoCase(override, "utf-8")))
    return Charset::Utf8;
  const char* locale = nullptr;
  for (const char* v : {lcAll, lcCtype, lang})
    if (v && *v) {
      locale = v;
      break;
    }
  if (!locale) return Charset::Cp437;
  // "utf8" or "utf-8" anywhere in the name, e.g. C.UTF-8 or en_US.utf8.
  for (const char* p = locale; *p; ++p) {
    if (lower(p[0]) != 'u' || lower(p[1]) != 't' || lower(p[2]) != 'f') continue;
    const char* q = p + 3;
    if (*q == '-') ++q;
    if (*q == '8') return Charset::Utf8;
  }
  return Charset::Cp437;
}

}  // namespace platform
