/*
 * Looks up environment variables on demand and holds one replaceable DOS version for the process.
 */
#include "platform/system/environment.h"

#include <cstdlib>

#include "platform/testing.h"

namespace platform {
namespace {

DosVersionInfo ReportedVersion;

}  // namespace

std::string GetEnvironment(std::string_view name) {
  // The copy adds the terminating null getenv needs; a string_view may lack one.
  const char* value = std::getenv(std::string(name).c_str());
  return value ? std::string(value) : std::string();
}

DosVersionInfo GetDosVersion() { return ReportedVersion; }
void SetReportedDosVersion(DosVersionInfo version) { ReportedVersion = version; }

}  // namespace platform
