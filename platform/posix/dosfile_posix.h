// The file services' POSIX half beyond dosfile.h. Only platform/ includes this.
#pragma once

namespace platform {

// Drops every first page kept for reading: after a wait, the files are read
// again as they are now.
void ForgetReadWindows();

}  // namespace platform
