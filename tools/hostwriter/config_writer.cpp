/*
 * Turns a ConfigFields into the bytes of a configuration record and writes them to a file. The
 * binding table ties members to layout fields by name, ConfigSchema joins that table to the
 * layout, and BuildConfig lets PutFields walk the layout to fill a zeroed buffer.
 */
#include "tools/hostwriter/config_writer.h"

#include <algorithm>

namespace hostwriter {

namespace {

using Config = ConfigFields;

constexpr Binding<Config> ConfigBindings[] = {
    Bind<&Config::NodeNumber>("NodeNumber"),
    Bind<&Config::NodeCount>("NodeCount"),
    Bind<&Config::ConfigVersion>("ConfigVersion"),
    Bind<&Config::DataDirectory>("DataDirectory"),
    Bind<&Config::CurrentUserNumber>("CurrentUserNumber"),
    Bind<&Config::LogonHour>("LogonHour"),
    Bind<&Config::LogonMinute>("LogonMinute"),
    Bind<&Config::StatusFlagA>("StatusFlagA"),
    Bind<&Config::StatusFlagN>("StatusFlagN"),
    Bind<&Config::StatusFlagC>("StatusFlagC"),
    Bind<&Config::StatusFlagS>("StatusFlagS"),
    Bind<&Config::DelayMethod>("DelayMethod"),
    Bind<&Config::PromptIdleLimit>("PromptIdleLimit"),
    Bind<&Config::CallerFromConfig>("CallerFromConfig"),
    Bind<&Config::ColourBytes>("ColourBytes"),
    Bind<&Config::OrderFileName>("OrderFileName"),
    Bind<&Config::StatusFlagI>("StatusFlagI"),
};
static_assert(BindsSoundly(ConfigBindings, hostfiles::layout::Config::Fields));

}  // namespace

const RecordSchema<ConfigFields> ConfigSchema{hostfiles::layout::Config::Fields, ConfigBindings};

Bytes BuildConfig(const ConfigFields& f, size_t size) {
  // PutFields needs room for the whole layout, so a smaller size is cut only afterwards: for 100,
  // all 6858 bytes are filled and the first 100 kept. A larger size ends in zeros.
  Bytes rec(std::max(size, ConfigSize), 0);
  PutFields(rec, 0, ConfigSchema, f);
  rec.resize(size);
  return rec;
}

bool WriteConfig(const std::string& path, const ConfigFields& fields, size_t size, std::string* error) {
  return WriteFile(path, BuildConfig(fields, size), error);
}

}  // namespace hostwriter
