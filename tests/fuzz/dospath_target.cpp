// DOS path resolution with mapped drives: the path is taken apart, each
// name matched exactly or without regard to case, and the result opened,
// searched and sized like a host file. An input is the DOS path, then
// optionally the directory drive E: maps to.
#include <cstdlib>
#include <string>

#include "platform/dos/dosfile.h"
#include "platform/dos/dospath.h"
#include "tests/fuzz/harness.h"
#include "tests/support/dos_path_parts.h"

namespace {

// The tree is written once per process, since the calls below only look files up and read them. It
// holds Bbs/Data/USER.SL2 beside bbs/data/user.sl2, so a lookup has an exact name and a case-blind
// one to choose between. The two drive variables differ on purpose in letter case and in the
// closing slash.
void WriteTree() {
  static bool written = false;
  if (written) return;
  written = true;
  for (const char* file : {"c/Bbs/Data/USER.SL2", "c/bbs/data/user.sl2", "c/Bbs/CONFIG.SL2", "d/X/Y.TXT"})
    fuzz::WriteScratchFile(file, "0123456789");
  ::setenv("QUORVEX_DRIVE_C", (fuzz::Scratch() + "/c").c_str(), 1);
  ::setenv("QUORVEX_DRIVE_d", (fuzz::Scratch() + "/d/").c_str(), 1);
}

// A failure is a fair answer for a random path; only a code outside this list aborts. A code newly
// returned by resolve, open or find-first has to be added here.
bool KnownCode(int code) {
  switch (code) {
    case platform::DosOk: case platform::DosFileNotFound: case platform::DosPathNotFound:
    case platform::DosTooManyOpenFiles: case platform::DosAccessDenied: case platform::DosInvalidAccess:
    case platform::DosGeneralFailure: case platform::DosReadFault: case platform::DosInvalidHandle:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Scratch();
  WriteTree();
  std::vector<std::string_view> parts = fuzz::SplitParts(data, size, 2);
  const std::string path(parts[0]);
  // The environment outlives an input, so E: is set or removed each time; otherwise a mapping
  // would carry over from the input before. A relative one such as c/Bbs counts from the scratch
  // directory, which is current.
  if (parts.size() > 1)
    ::setenv("QUORVEX_DRIVE_E", std::string(parts[1]).c_str(), 1);
  else
    ::unsetenv("QUORVEX_DRIVE_E");
  if (path.find('\0') != std::string::npos) return 0;  // no DOS path holds one

  platform::DosPathParts split;
  if (platform::SplitDosPath(path, split) == platform::DosOk)
    for (const std::string& c : split.Components)
      if (c.empty() || c.find_first_of("\\/") != std::string::npos) fuzz::Fail("a component with a separator");

  std::string native;
  int code = platform::ResolveDosPath(path, native);
  if (!KnownCode(code)) fuzz::Fail("resolution answered code " + std::to_string(code));
  if (code == platform::DosOk && native.empty()) fuzz::Fail("resolved to an empty path");

  platform::DosFile file;
  platform::AssignFile(file, path);
  if (platform::FileNameOf(file).size() > platform::MaxDosPath) fuzz::Fail("an assigned name past 79 characters");
  code = platform::OpenFile(file, platform::OpenReadOnly);
  if (!KnownCode(code)) fuzz::Fail("open answered code " + std::to_string(code));
  if (code == platform::DosOk) {
    // Both counts start at 0, so a call that fails without setting them claims nothing. For the
    // tree's ten-byte files the 16-byte request passes the end, and got may be at most 10.
    uint32_t bytes = 0;
    platform::FileSize(file, bytes);
    uint8_t buffer[16];
    uint16_t got = 0;
    platform::ReadAt(file, 0, buffer, sizeof buffer, got);
    if (got > bytes) fuzz::Fail("read more than the file holds");
    platform::CloseFile(file);
  }
  platform::FindData found;
  code = platform::FindFirst(path, platform::FindNormalFiles, found);
  if (!KnownCode(code)) fuzz::Fail("find-first answered code " + std::to_string(code));
  return 0;
}

std::vector<fuzz::Bytes> fuzz::FuzzSeeds() {
  return {BytesOf("C:\\BBS\\DATA\\USER.SL2"), BytesOf("c:bbs/Data/user.SL2"),
          BytesOf("D:\\x\\..\\X\\y.txt"), BytesOf("E:\\DATA\\USER.SL2\n--part--\nc/Bbs"),
          BytesOf("Q:\\NOWHERE"), BytesOf("\\\\//C:\\CONFIG.SL2")};
}
