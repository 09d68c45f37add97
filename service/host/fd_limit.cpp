// The process's limit on open files, raised at start so that many clients do not starve the service.
#include "service/host/fd_limit.h"

#include <sys/resource.h>

namespace flowkeeper {

namespace {
// The kernel's own ceiling (fs.nr_open) unless changed: where the hard limit
// is unlimited, the soft limit can be raised no further than this.
constexpr rlim_t kUsualKernelCeiling = 1 << 20;
}  // namespace

void RaiseOpenFileLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == files.rlim_max) return;
  const rlim_t old_soft = files.rlim_cur;
  files.rlim_cur = files.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &files) == 0 || old_soft >= kUsualKernelCeiling) return;
  files.rlim_cur = kUsualKernelCeiling;
  ::setrlimit(RLIMIT_NOFILE, &files);  // failing that, the old soft limit stays and still works
}

}  // namespace flowkeeper
