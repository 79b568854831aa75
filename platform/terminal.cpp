#include "platform/terminal.h"

#include <cstring>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/process.h"

namespace platform {
namespace {

struct Sequences {
  const char* Csi;
  const char* CursorPositionEnd;  // CSI row ; column H
  const char* SgrEnd;             // CSI params m
  const char* SgrReset;
  const char* SgrBold;
  const char* SgrBlink;
  const char* EraseLineToEnd;
  const char* EraseDisplay;
  const char* AutowrapOff;
  const char* AutowrapOn;
  const char* NewLine;
};

constexpr Sequences Esc{"\x1b[", "H", "m", "0", ";1", ";5", "\x1b[K", "\x1b[2J",
                        "\x1b[?7l", "\x1b[?7h", "\r\n"};

// DOS colour order (black, blue, green, cyan, red, magenta, brown, grey)
// to the ANSI order; the mapping is its own inverse.
constexpr int DosToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int Unknown = -1;

struct RendererState {
  bool Owned = false;
  bool Gone = false;  // output failed: the caller is gone, nothing more is sent
  Charset Glyphs = Charset::Utf8;
  TerminalSink Sink = nullptr;
  // What the terminal shows while the screen is owned.
  Cell Shown[ScreenRows][ScreenColumns];
  int Column = Unknown, Row = Unknown;
  int Attr = Unknown;
  // Bytes not yet written; a fixed buffer so that output never allocates
  // (the memory-exhausted stop writes through here too).
  char Pending[16384];
  size_t PendingSize = 0;
};

RendererState Term;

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

void EmitNumber(int value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 11);
  while (n > 0) Emit(&digits[--n], 1);
}

void EmitGlyph(uint8_t byte) {
  char out[4];
  if (Term.Glyphs == Charset::Utf8) {
    Emit(out, Cp437ToUtf8(byte, out));
  } else {
    out[0] = Cp437ForTerminal(byte);
    Emit(out, 1);
  }
}

void MoveTo(int column, int row) {
  if (column == Term.Column && row == Term.Row) return;
  Emit(Esc.Csi);
  EmitNumber(row);
  Emit(";");
  EmitNumber(column);
  Emit(Esc.CursorPositionEnd);
  Term.Column = column;
  Term.Row = row;
}

void UseAttr(uint8_t attr) {
  if (Term.Attr == attr) return;
  Emit(Esc.Csi);
  Emit(Esc.SgrReset);
  if (attr & 0x08) Emit(Esc.SgrBold);
  if (attr & 0x80) Emit(Esc.SgrBlink);
  Emit(";3");
  EmitNumber(DosToAnsi[attr & 0x07]);
  Emit(";4");
  EmitNumber(DosToAnsi[(attr >> 4) & 0x07]);
  Emit(Esc.SgrEnd);
  Term.Attr = attr;
}

bool Same(Cell a, Cell b) { return a.Char == b.Char && a.Attr == b.Attr; }

// A blank erased by EL takes only the colours of the pen, so EL stands in
// for written blanks only when the attribute has neither bold nor blink.
bool ErasableBlank(Cell c) { return c.Char == ' ' && (c.Attr & 0x88) == 0; }

void PutCell(int column, int row, Cell cell) {
  UseAttr(cell.Attr);
  EmitGlyph(cell.Char);
  Term.Shown[row - 1][column - 1] = cell;
  // With autowrap off the cursor stays in the last column; some terminals
  // keep a pending wrap there, so the position is not trusted.
  if (column < ScreenColumns)
    Term.Column = column + 1;
  else
    Term.Column = Unknown;
}

// Cells between the cursor and `column` that already show the model's
// contents in the current attribute are cheaper to write again than a move.
bool BridgeGap(int column, int row) {
  if (Term.Row != row || Term.Column == Unknown || Term.Column > column) return false;
  if (column - Term.Column > 4) return false;
  for (int c = Term.Column; c < column; ++c)
    if (Term.Shown[row - 1][c - 1].Attr != Term.Attr) return false;
  for (int c = Term.Column; c < column; ++c) PutCell(c, row, Term.Shown[row - 1][c - 1]);
  return true;
}

void DrawRow(int row) {
  Cell* shown = Term.Shown[row - 1];
  for (int column = 1; column <= ScreenColumns; ++column) {
    Cell want = ScreenCell(column, row);
    if (Same(want, shown[column - 1])) continue;
    // The rest of the row blank in one erasable attribute: one EL.
    int end = column;
    if (ErasableBlank(want) && ScreenColumns - column >= 3)
      while (end <= ScreenColumns && Same(ScreenCell(end, row), want)) ++end;
    if (end > ScreenColumns) {
      MoveTo(column, row);
      UseAttr(want.Attr);
      Emit(Esc.EraseLineToEnd);
      for (int c = column; c <= ScreenColumns; ++c) shown[c - 1] = want;
      return;
    }
    if (!BridgeGap(column, row)) MoveTo(column, row);
    PutCell(column, row, want);
  }
}

void DrawScreen() {
  for (int row = 1; row <= ScreenRows; ++row) DrawRow(row);
  MoveTo(CursorScreenColumn(), CursorScreenRow());
}

}  // namespace

void TerminalStartup() {
  WriteOut();
  Term.Owned = false;
  Term.Column = Term.Row = Term.Attr = Unknown;
  Term.Glyphs = CharsetFromEnvironment();
}

void SetCharset(Charset charset) { Term.Glyphs = charset; }
Charset CurrentCharset() { return Term.Glyphs; }

void SetTerminalSink(TerminalSink sink) {
  WriteOut();
  Term.Sink = sink;
  Term.Gone = false;
}

void TerminalStreamChar(uint8_t ch) { EmitGlyph(ch); }

void TerminalStreamLineBreak() {
  Emit(Esc.NewLine);
  WriteOut();
}

void TerminalTakeScreen() {
  // A partial line of the stream goes out before the screen is taken.
  WriteOut();
  Term.Owned = true;
  Emit(Esc.AutowrapOff);
  Term.Attr = Unknown;
  UseAttr(7);
  Emit(Esc.Csi);
  Emit("1;1");
  Emit(Esc.CursorPositionEnd);
  Emit(Esc.EraseDisplay);
  Term.Column = Term.Row = 1;
  for (auto& row : Term.Shown)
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
    Term.Column = Unknown;
    MoveTo(1, row);
    Emit(Esc.Csi);
    Emit(Esc.SgrReset);
    Emit(Esc.SgrEnd);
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
