/*
 * Chooses the charset from four environment variables; an unset one is passed as null.
 */
#include <stdlib.h>

#include "platform/line/posix/terminal_posix.h"

namespace platform {

Charset CharsetFromEnvironment() {
  return ChooseCharset(::getenv("LC_ALL"), ::getenv("LC_CTYPE"), ::getenv("LANG"),
                       ::getenv("QUORVEX_CHARSET"));
}

}  // namespace platform
