#include "tools/hostwriter/config_writer.h"

#include <algorithm>

namespace hostwriter {

Bytes BuildConfig(const ConfigFields& f, size_t size) {
  Bytes rec(std::max(size, ConfigSize), 0);
  Put16(rec, 57, uint16_t(f.NodeNumber));
  Put16(rec, 59, uint16_t(f.NodeCount));
  Put16(rec, 61, uint16_t(f.ConfigVersion));
  PutString(rec, 155, 46, f.DataDirectory);
  Put32(rec, 616, uint32_t(f.CurrentUserNumber));
  rec[684] = f.LogonHour;
  rec[685] = f.LogonMinute;
  rec[698] = f.StatusFlagA;
  rec[699] = f.StatusFlagN;
  rec[700] = f.StatusFlagC;
  rec[701] = f.StatusFlagS;
  rec[816] = f.DelayMethod;
  rec[1167] = f.PromptIdleLimit;
  rec[1168] = f.CallerFromConfig;
  std::copy(std::begin(f.ColourBytes), std::end(f.ColourBytes), rec.begin() + 2147);
  PutString(rec, 5800, 122, f.OrderFileName);
  rec[5922] = f.StatusFlagI;
  rec.resize(size);
  return rec;
}

bool WriteConfig(const std::string& path, const ConfigFields& fields, size_t size, std::string* error) {
  return WriteFile(path, BuildConfig(fields, size), error);
}

}  // namespace hostwriter
