// The JSON description of a host (tools/mkhost/README.md) read into a
// HostDescription, with every unset field given its default.
#pragma once
#include <string>

#include "tools/hostwriter/host_writer.h"

namespace mkhost {

// False with `error` naming the first bad field (as a path such as
// "subboards[2].name") and why it is bad.
bool ReadDescription(const std::string& text, hostwriter::HostDescription& host,
                     std::string& error);

}  // namespace mkhost
