// quorvex --check: the host read as a caller's run would read it, with no
// caller. The run's own start-up, listing and file access run with nothing
// drawn and no pause; every log line also goes to standard output, then one
// summary line, and the exit code is the one the run would have ended with.
#pragma once

namespace driver {

[[noreturn]] void RunCheck();

}  // namespace driver
