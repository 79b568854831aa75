// The 80 x 25 text console: a model of cells that is the display memory,
// with windows, window-relative cursor moves, wrap and scroll. Only the
// terminal renderer (terminal.h) turns it into output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;

struct Cell {
  uint8_t Char = ' ';
  uint8_t Attr = 7;
};

struct Window {
  int Left = 1, Top = 1, Right = ScreenColumns, Bottom = ScreenRows;
};

// BIOS video service or direct display memory: both act on the model alike;
// the program only has to know which one is in force.
enum class OutputPath : uint8_t { Direct, Bios };

// What the console tells the renderer, which reads the cells itself: its
// start, the text and line ends of the plain stream before the first clear
// screen, and that first clear screen. The renderer registers these when the
// program starts (terminal.cpp); the console lies below it and knows no more.
struct ConsoleRenderer {
  void (*Startup)();
  void (*StreamText)(const uint8_t* bytes, size_t size);
  void (*StreamLineBreak)();
  void (*TakeScreen)();
};
void SetConsoleRenderer(const ConsoleRenderer& renderer);

// Start-up: attribute 7 (the cell under the cursor cannot be read from a
// terminal), direct output, full-screen window, blank model.
void ConsoleStartup();

// Ignored unless 1 <= left <= right <= 80 and 1 <= top <= bottom <= 25.
// An applied window puts the cursor on its top-left cell.
void SetWindow(int left, int top, int right, int bottom);
Window CurrentWindow();

// Window-relative; a position outside the window is not carried out.
void GotoXY(int column, int row);
int WhereX();
int WhereY();

void SetTextAttr(uint8_t attr);
uint8_t TextAttr();

void SetOutputPath(OutputPath path);
OutputPath CurrentOutputPath();

// Every byte is a glyph at the cursor in the current attribute; no byte is a
// control. Writing into the window's last column moves to the next row at once.
void WriteChar(uint8_t ch);
void WriteText(std::string_view bytes);
// Return to column 1 and move to the next row, scrolling the window if needed.
void LineBreak();
void WriteLine(std::string_view bytes);
void ClearScreen();
void ClearToEndOfLine();

// Model inspection (renderer and tests); screen-absolute, 1-based.
Cell ScreenCell(int column, int row);
// The 80 cells of a row, 1 <= row <= 25.
const Cell* ScreenRow(int row);
int CursorScreenColumn();
int CursorScreenRow();
// True from the first ClearScreen on: until then output is a plain stream.
bool ScreenOwned();

}  // namespace platform
