#include "screen/page_pause.h"

namespace screen {

bool StopRequested = false;

}  // namespace screen
