// What the fuzz targets share: a scratch directory with a small valid host,
// inputs that carry several files, and runs of the program whose end is
// caught so that the next input starts afresh in the same process.
//
// Each target defines LLVMFuzzerTestOneInput and FuzzSeeds. Built with
// libFuzzer (make fuzz) it is fuzzed; built by the normal build it is linked
// with a plain driver that replays files through it (the test suite) or
// writes its seeds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/hostwriter/host_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

using hostwriter::Bytes;

// A few valid inputs, written with the host writer.
std::vector<Bytes> FuzzSeeds();

// Inputs that carry several files hold them in this order, between separators.
constexpr std::string_view PartSeparator = "\n--part--\n";
// At most `most` parts; the last takes the rest of the input.
std::vector<std::string_view> SplitParts(const uint8_t* data, size_t size, size_t most);
Bytes JoinParts(const std::vector<Bytes>& parts);
Bytes BytesOf(std::string_view text);

// The process's scratch directory, made the current directory on first use.
const std::string& Scratch();
// A small valid host: CONFIG.SL2 in the scratch directory, the data files in
// DATA\, the message bases in MSGS\. Fuzzed files are written over it.
hostwriter::HostDescription StandardHost();
void WriteStandardHost();
void WriteScratchFile(const std::string& relativePath, std::string_view bytes);

// Runs `body` as one run of the program: fresh process state, the simulated
// machine (its clock at noon, an Enter typed whenever the program sleeps
// with no key waiting, unless `answerPauses` is false), output into `output`
// (or nowhere). Returns the exit code, or -1 when the body returned.
// Afterwards every file the run left open is closed.
int RunAsProgram(const std::function<void()>& body, std::string* output = nullptr,
                 bool answerPauses = true);

// Runs driver::RunProgram on the scratch host as it stands, output in UTF-8
// or raw CP437, and checks what reached the terminal. Returns the exit code.
int RunWholeProgram(bool utf8);

// No data byte reaches the terminal as a control: every byte below 20h and
// 7Fh belongs to one of the renderer's own sequences or a line break, and in
// UTF-8 the text is valid UTF-8 without C1 controls.
void CheckTerminalBytes(std::string_view out, bool utf8);

// Reports a broken promise and aborts, so that the fuzzer keeps the input.
[[noreturn]] void Fail(const std::string& what);

}  // namespace fuzz
