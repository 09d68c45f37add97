// The process's limit on open files, raised at start so that many clients do not starve the service.
#pragma once

namespace flowkeeper {

// Raises the soft limit on open files (RLIMIT_NOFILE) to the hard limit, as
// far as the system allows; a limit that cannot be raised is left as it is,
// and the HTTP server then fits its connections to it.
void RaiseOpenFileLimit();

}  // namespace flowkeeper
