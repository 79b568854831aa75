// Telnet on the caller's line. Every telnet command is taken out of the
// input on any line before the keys are decoded (no key the program acts
// on is FFh). When the
// host hands Quorvex the caller's TCP socket (or QUORVEX_TELNET=on says the
// line carries telnet whatever it is), Quorvex also speaks the least of the
// server side: it offers to echo and to suppress go-ahead, so that a plain
// client leaves line mode, and asks for the window size; it accepts the
// client's window size and refuses everything else; it never sends the same
// command twice, so no negotiation can loop; and every FFh data byte it
// sends goes out doubled. QUORVEX_TELNET=off: never, for a host that does
// telnet itself.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr uint8_t TelnetIac = 255;
constexpr uint8_t TelnetDont = 254;
constexpr uint8_t TelnetDo = 253;
constexpr uint8_t TelnetWont = 252;
constexpr uint8_t TelnetWill = 251;
constexpr uint8_t TelnetSb = 250;
constexpr uint8_t TelnetIp = 244;
constexpr uint8_t TelnetSe = 240;

constexpr uint8_t TelnetEcho = 1;
constexpr uint8_t TelnetSuppressGoAhead = 3;
constexpr uint8_t TelnetWindowSize = 31;

// How telnet's bytes reach the caller's line as they are: the renderer's
// output registers its writer when the program starts (output.cpp).
using TelnetLineWriter = bool (*)(const char* bytes, size_t size);
void SetTelnetLineWriter(TelnetLineWriter write);

// Keyboard start-up: as QUORVEX_TELNET says (auto: on a TCP line) the server
// side starts and sends its offers. An unknown value is logged and is auto.
void TelnetStartup();
bool TelnetActive();

// The caller's input goes through telnet's layer byte by byte, on any line,
// before the keys are decoded: Data, the byte is data for the key decoder
// (the second FFh of IAC IAC among them); Command, it is part of a command
// and no key; Interrupt, telnet's interrupt (IAC IP), which the keyboard
// takes as Ctrl-Break.
// A request (WILL, WONT, DO, DONT and its option) is answered only while
// the server side is active; a window-size report is taken on any line.
enum class TelnetTaken : uint8_t { Data, Command, Interrupt };
TelnetTaken TakeTelnetByte(uint8_t byte);
// Forgets a half-read command (the keyboard starting afresh).
void ResetTelnetInput();

// Data for the caller, as telnet carries it: FFh doubled, and a carriage
// return not followed by a line feed in the same bytes followed by NUL.
bool WriteTelnetData(const char* bytes, size_t size);

// Tests start the server side on any line with a sink of their own for its
// commands (StartTelnet, platform/testing.h).

}  // namespace platform
