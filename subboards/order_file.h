// The subboard order file: a text file of subboard names, one per line, that
// chooses which subboards are listed and in which order.
#pragma once
#include <string>
#include <string_view>

#include "subboards/directory.h"

namespace subboards {

constexpr size_t MaxOrderLine = 255;

// Builds a chain of copies — the subboards found for MAIL and BULLETIN, then
// one for each line naming a subboard — and installs it when it holds any.
void ApplyOrderFile(std::string_view fileName);

}  // namespace subboards
