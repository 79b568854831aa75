// USER.SL2 and the caller set-up through the whole run: the record number
// (from the configuration or node record 0), the record's size and offset,
// and every field the status line, header and listing show or test. The
// first five bytes of an input choose where the caller's number comes from
// and the configured number.
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  hostwriter::HostDescription host = fuzz::StandardHost();
  host.Config.CallerFromConfig = data[0] & 1;
  host.Config.CurrentUserNumber = int32_t(uint32_t(data[1]) | uint32_t(data[2]) << 8 |
                                          uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24);
  fuzz::WriteStandardHost();
  if (!hostwriter::WriteConfig(fuzz::Scratch() + "/CONFIG.SL2", host.Config)) fuzz::Fail("config");
  fuzz::WriteScratchFile("DATA/USER.SL2",
                         std::string_view(reinterpret_cast<const char*>(data + 5), size - 5));
  fuzz::RunWholeProgram(data[0] & 2);
  return 0;
}

std::vector<fuzz::Bytes> fuzz::FuzzSeeds() {
  auto seed = [](uint8_t choice, int32_t number, const hostwriter::Bytes& users) {
    hostwriter::Bytes b = {choice, uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16),
                           uint8_t(number >> 24)};
    b.insert(b.end(), users.begin(), users.end());
    return b;
  };
  std::vector<hostwriter::UserFields> users = StandardHost().Users;
  users[1].UserName = std::string("A\x01\x1b[2J\x7f\x9b name that is long enough to be cut somewhere");
  users[1].CurrentSubboard = "TECH";
  users[1].DisplayMode = 2;
  users[1].AccessLevel = 300;
  return {seed(1, 2, hostwriter::BuildUsers(StandardHost().Users)),
          seed(2, 1, hostwriter::BuildUsers(users)),
          seed(3, 2, hostwriter::BuildUsers(users, {128, 40})),
          seed(1, 2, hostwriter::BuildUsers(users, {300, 12}))};
}
