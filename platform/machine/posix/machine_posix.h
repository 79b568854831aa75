// The machine's POSIX half beyond its table. Only platform/ includes this.
#pragma once

namespace platform {

// Gives the processor to other processes for a moment.
void YieldProcessor();

}  // namespace platform
