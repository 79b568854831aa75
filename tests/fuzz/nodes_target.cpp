// NODES.SL2 through the configuration loads: the record count, the
// extension with zeroed records and the reads of records 0 and NodeNumber.
// The first four bytes of an input are this node's number and the node
// count (the count kept below 1024, so that an input never writes megabytes).
#include <algorithm>

#include "tests/fuzz/harness.h"

namespace {

int16_t Int16At(const uint8_t* p) { return int16_t(p[0] | (p[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  hostwriter::HostDescription host = fuzz::StandardHost();
  host.Config.NodeNumber = Int16At(data);
  host.Config.NodeCount = int16_t(Int16At(data + 2) % 1024);
  host.Config.CallerFromConfig = data[0] & 1;
  fuzz::WriteStandardHost();
  if (!hostwriter::WriteConfig(fuzz::Scratch() + "/CONFIG.SL2", host.Config)) fuzz::Fail("config");
  fuzz::WriteScratchFile("DATA/NODES.SL2",
                         std::string_view(reinterpret_cast<const char*>(data + 4), size - 4));
  int code = fuzz::RunWholeProgram(true);
  (void)code;
  // Whatever the run did, the table kept every byte it had.
  hostwriter::Bytes after;
  if (!hostwriter::ReadFile(fuzz::Scratch() + "/DATA/NODES.SL2", after)) fuzz::Fail("NODES.SL2 gone");
  const size_t whole = (size - 4) / 128 * 128;
  if (after.size() < whole || !std::equal(data + 4, data + 4 + whole, after.begin()))
    fuzz::Fail("a whole node record was changed or lost");
  return 0;
}

std::vector<fuzz::Bytes> fuzz::FuzzSeeds() {
  auto seed = [](int16_t node, int16_t count, const hostwriter::Bytes& table) {
    hostwriter::Bytes b = {uint8_t(node), uint8_t(node >> 8), uint8_t(count), uint8_t(count >> 8)};
    b.insert(b.end(), table.begin(), table.end());
    return b;
  };
  return {seed(1, 3, hostwriter::BuildNodes({{2}, {2}})),
          seed(2, 2, hostwriter::BuildNodes({{2}}, 200)),
          seed(0, 0, {}),
          seed(5, 3, hostwriter::BuildNodes({{1}, {2}, {1}, {2}}))};
}
