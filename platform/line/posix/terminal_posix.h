// The terminal's POSIX half: the charset the locale asks for. Only
// platform/ includes this.
#pragma once

#include "platform/text/cp437.h"

namespace platform {

Charset CharsetFromEnvironment();

}  // namespace platform
