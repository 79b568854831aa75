#include "platform/line/telnet.h"

#include <string>

#include "platform/line/posix/telnet_posix.h"
#include "platform/log/log.h"
#include "platform/machine/signals.h"
#include "platform/system/environment.h"
#include "platform/testing.h"

namespace platform {
namespace {

// Where each option stands on one side of the line.
enum class OptionState : uint8_t { Off, Offered, On };

// One bit per command a side can send about an option.
constexpr uint8_t SentBit(uint8_t verb) { return uint8_t(1u << (verb - TelnetWill)); }

struct TelnetState {
  bool Active = false;
  void (*Sink)(const uint8_t* bytes, size_t size) = nullptr;
  uint8_t Sent[256] = {};         // SentBit of every command sent, per option
  OptionState Ours[256] = {};     // what Quorvex does (echo, suppress go-ahead)
  OptionState Theirs[256] = {};   // what the client does (window size)
};

TelnetState Telnet;

// A window-size report is 5 bytes; others are read to their end and dropped.
constexpr int SubnegotiationRoom = 16;

// Where the layer is in the input: plain data, after IAC, after
// IAC WILL/WONT/DO/DONT, inside IAC SB ... IAC SE, after IAC inside it.
enum class InputStage : uint8_t { Data, Command, Option, Sub, SubCommand };

struct TelnetInput {
  InputStage Stage = InputStage::Data;
  uint8_t Verb = 0;
  uint8_t Sub[SubnegotiationRoom] = {};
  int SubLength = 0;
  bool SubOverlong = false;
};

TelnetInput Input;

bool NoLine(const char*, size_t) { return false; }
TelnetLineWriter LineWriter = NoLine;

bool WeOffer(uint8_t option) { return option == TelnetEcho || option == TelnetSuppressGoAhead; }
bool WeAccept(uint8_t option) { return option == TelnetWindowSize; }

enum class TelnetSetting : uint8_t { Auto, On, Off };

TelnetSetting SettingFromEnvironment() {
  std::string value = GetEnvironment("QUORVEX_TELNET");
  std::string lower = value;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  if (lower.empty() || lower == "auto") return TelnetSetting::Auto;
  if (lower == "on") return TelnetSetting::On;
  if (lower == "off") return TelnetSetting::Off;
  LogLine("QUORVEX_TELNET \"" + value +
          "\" is neither auto, on nor off: ignored, telnet is spoken on a TCP line only");
  return TelnetSetting::Auto;
}

// A command already sent is never sent again: whatever the client answers,
// the line cannot be driven into a loop of requests and replies.
void Send(uint8_t verb, uint8_t option) {
  if (Telnet.Sent[option] & SentBit(verb)) return;
  Telnet.Sent[option] |= SentBit(verb);
  const uint8_t bytes[3] = {TelnetIac, verb, option};
  if (Telnet.Sink) {
    Telnet.Sink(bytes, sizeof bytes);
  } else if (!LineWriter(reinterpret_cast<const char*>(bytes), sizeof bytes)) {
    NoteCallerGone(GoneCause::OutputGone);
  }
}

}  // namespace

void SetTelnetLineWriter(TelnetLineWriter write) { LineWriter = write; }

void TelnetStartup() {
  TelnetSetting setting = SettingFromEnvironment();
  if (setting == TelnetSetting::On || (setting == TelnetSetting::Auto && CallerLineIsTcp()))
    StartTelnet(nullptr);
}

bool TelnetActive() { return Telnet.Active; }

void StartTelnet(void (*sink)(const uint8_t* bytes, size_t size)) {
  Telnet = TelnetState{};
  Telnet.Active = true;
  Telnet.Sink = sink;
  for (uint8_t option : {TelnetEcho, TelnetSuppressGoAhead}) {
    Send(TelnetWill, option);
    Telnet.Ours[option] = OptionState::Offered;
  }
  // Many clients report their size only when asked; a small one is logged.
  Send(TelnetDo, TelnetWindowSize);
  Telnet.Theirs[TelnetWindowSize] = OptionState::Offered;
}

void StopTelnet() { Telnet = TelnetState{}; }

namespace {

// An answer that agrees with what was asked is not answered again; a
// request to switch an option on or off is agreed to or refused once.
void AnswerRequest(uint8_t verb, uint8_t option) {
  if (!Telnet.Active) return;
  OptionState& ours = Telnet.Ours[option];
  OptionState& theirs = Telnet.Theirs[option];
  switch (verb) {
    case TelnetDo:
      if (!WeOffer(option)) {
        Send(TelnetWont, option);
      } else if (ours != OptionState::On) {
        if (ours == OptionState::Off) Send(TelnetWill, option);
        ours = OptionState::On;
      }
      break;
    case TelnetDont:
      // Refusing an offer needs no answer; switching off what is on does.
      if (ours == OptionState::On) Send(TelnetWont, option);
      ours = OptionState::Off;
      break;
    case TelnetWill:
      if (!WeAccept(option)) {
        Send(TelnetDont, option);
      } else if (theirs != OptionState::On) {
        if (theirs == OptionState::Off) Send(TelnetDo, option);
        theirs = OptionState::On;
      }
      break;
    case TelnetWont:
      // Refusing what was asked needs no answer; switching off what is on does.
      if (theirs == OptionState::On) Send(TelnetDont, option);
      theirs = OptionState::Off;
      break;
    default:
      break;
  }
}

void TakeSubnegotiation(const uint8_t* bytes, size_t size) {
  // IAC SB NAWS width-high width-low height-high height-low IAC SE
  if (size != 5 || bytes[0] != TelnetWindowSize) return;
  NoteTerminalSize(bytes[1] * 256 + bytes[2], bytes[3] * 256 + bytes[4]);
}

TelnetTaken ActOnCommand(uint8_t command) {
  Input.Stage = InputStage::Data;
  if (command == TelnetIac) return TelnetTaken::Data;  // IAC IAC is the data byte FFh
  if (command >= TelnetWill && command <= TelnetDont) {
    Input.Verb = command;
    Input.Stage = InputStage::Option;
  } else if (command == TelnetSb) {
    Input.Stage = InputStage::Sub;
    Input.SubLength = 0;
    Input.SubOverlong = false;
  } else if (command == TelnetIp) {
    return TelnetTaken::Interrupt;  // a telnet client's Ctrl-C in line mode
  }
  // Every other command (no-operation, go-ahead, are-you-there, ...) is no key.
  return TelnetTaken::Command;
}

void KeepSubnegotiationByte(uint8_t byte) {
  if (Input.SubLength < SubnegotiationRoom)
    Input.Sub[Input.SubLength++] = byte;
  else
    Input.SubOverlong = true;
}

}  // namespace

TelnetTaken TakeTelnetByte(uint8_t byte) {
  switch (Input.Stage) {
    case InputStage::Data:
      if (byte != TelnetIac) return TelnetTaken::Data;
      Input.Stage = InputStage::Command;
      break;
    case InputStage::Command:
      return ActOnCommand(byte);
    case InputStage::Option:
      Input.Stage = InputStage::Data;
      AnswerRequest(Input.Verb, byte);
      break;
    case InputStage::Sub:
      if (byte == TelnetIac)
        Input.Stage = InputStage::SubCommand;
      else
        KeepSubnegotiationByte(byte);
      break;
    case InputStage::SubCommand:
      if (byte == TelnetIac) {
        KeepSubnegotiationByte(byte);
        Input.Stage = InputStage::Sub;
      } else if (byte == TelnetSe) {
        Input.Stage = InputStage::Data;
        if (!Input.SubOverlong) TakeSubnegotiation(Input.Sub, size_t(Input.SubLength));
      } else {
        // A subnegotiation broken off by another command: dropped, the command stands.
        return ActOnCommand(byte);
      }
      break;
  }
  return TelnetTaken::Command;
}

void ResetTelnetInput() { Input = TelnetInput{}; }


bool WriteTelnetData(const char* bytes, size_t size) {
  // Output never allocates: the escaped bytes go out in pieces.
  char piece[4096];
  size_t used = 0;
  for (size_t i = 0; i < size; ++i) {
    if (used > sizeof piece - 2) {
      if (!LineWriter(piece, used)) return false;
      used = 0;
    }
    const char c = bytes[i];
    piece[used++] = c;
    if (uint8_t(c) == TelnetIac)
      piece[used++] = c;
    else if (c == '\r' && (i + 1 == size || bytes[i + 1] != '\n'))
      piece[used++] = '\0';
  }
  return LineWriter(piece, used);
}

}  // namespace platform
