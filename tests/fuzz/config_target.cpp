// CONFIG.SL2 through the whole run: start-up stages, the second load, and
// everything the record steers (node table, data directory, colours, order
// file name, caller, limits).
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteStandardHost();
  fuzz::WriteScratchFile("CONFIG.SL2", std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::RunWholeProgram(size % 2 == 0);
  return 0;
}

std::vector<fuzz::Bytes> fuzz::FuzzSeeds() {
  hostwriter::ConfigFields standard = StandardHost().Config;
  hostwriter::ConfigFields single = standard;
  single.NodeCount = 1;
  single.CallerFromConfig = 0;
  single.DelayMethod = 0;
  hostwriter::ConfigFields coloured = standard;
  for (uint8_t& c : coloured.ColourBytes) c = uint8_t(c | 0x80);
  coloured.OrderFileName = "ORDER.TXT";
  coloured.StatusFlagI = 1;
  coloured.PromptIdleLimit = 0;
  return {hostwriter::BuildConfig(standard), hostwriter::BuildConfig(single),
          hostwriter::BuildConfig(coloured), hostwriter::BuildConfig(standard, 6857)};
}
