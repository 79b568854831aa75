// The program's entry: start-up stages in order, the screen prepared, the
// listing, the totals line and the exit code.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace driver {

// QUORVEX_VERSION comes from the build, which holds the one version number.
constexpr const char* ProgramVersion = QUORVEX_VERSION;
constexpr const char* TitleText = "Quorvex v" QUORVEX_VERSION;
static_assert(std::string_view(TitleText).ends_with(ProgramVersion));
constexpr const char* ColumnHeaderText =
    "  Subboard                * = Joined                Msgs/New  Sub-Sysop";
// Totals-line banner; must end before column 43.
constexpr const char* BannerText = "Quorvex - message subboards";

// A caller's run, or a check of the host with no caller (quorvex --check):
// the same start-up and file access, with nothing drawn and no pause.
enum class RunKind : uint8_t { Caller, Check };
[[noreturn]] void RunProgram(RunKind kind = RunKind::Caller);
void RunStartupStages();
void PrepareListing();
void DrawHeaderLine();
void DrawTotalsLine();
[[noreturn]] void FinishListing(int code);
void ApplyOrderFileIfUsable();
// The order file the loaded configuration names (hostfiles::OrderFileToUse).
std::string OrderFileToUse();

}  // namespace driver
