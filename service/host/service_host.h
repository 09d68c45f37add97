// Running the service in the foreground until SIGTERM or SIGINT; SIGHUP reads the TLS files again.
#pragma once

#include "service/module/zarudez.h"

namespace flowkeeper {

// Creates the service module, starts it, waits for SIGTERM or SIGINT (a
// SIGHUP meanwhile reloads the TLS files: TZarudez::ServiceReload), stops
// it and destroys it. Returns the process exit code: 0 after a clean stop,
// 1 when the creation or the start failed (the reason goes to standard error).
// REQUIRES: called on the main thread before any other thread exists.
int RunService(const TZarudez::Environment& environment);

}  // namespace flowkeeper
