// Telnet's POSIX half: what kind of line the caller is on. Only platform/
// includes this.
#pragma once

namespace platform {

bool CallerLineIsTcp();  // standard input is an AF_INET or AF_INET6 stream socket

}  // namespace platform
