// The flush's analysis: the renderer's picture of what the terminal shows,
// and the fewest bytes that make the terminal show the console instead.
// Only the renderer (terminal.cpp) uses it, while it owns the screen.
#pragma once

namespace platform::renderer {

// The first clear screen: autowrap off, the screen erased in attribute 7
// with the cursor at the top left, the picture blank to match.
void StartScreen();
// Sends every cell that differs from the picture, then places the cursor.
void DrawScreen();
// Process end: the last changes, then the cursor at the start of the row it
// is on, the attributes reset and autowrap back on.
void EndScreen();

}  // namespace platform::renderer
