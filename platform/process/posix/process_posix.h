// The process end's POSIX half. Only platform/ includes this.
#pragma once

namespace platform {

[[noreturn]] void ExitNow(int code);

}  // namespace platform
