#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/line/posix/telnet_posix.h"

#include "platform/system/posix/syscalls_posix.h"

namespace platform {

// A socketpair or a pipe from the host carries the caller's bytes already
// decoded; only a socket of the network carries telnet.
bool CallerLineIsTcp() {
  struct sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (posix::SysGetSockName(STDIN_FILENO, reinterpret_cast<struct sockaddr*>(&address),
                            &length) != 0)
    return false;
  if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return false;
  int type = 0;
  socklen_t typeLength = sizeof type;
  return posix::SysGetSockOpt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 &&
         type == SOCK_STREAM;
}

}  // namespace platform
