/*
 * Reads the soft RLIMIT_NOFILE limit and raises it toward the hard limit, never past
 * kMaxOpenFiles.
 */
#include "platform/FileLimits.h"

#include <sys/resource.h>

#include <algorithm>

namespace vigil {

long OpenFileLimit() {
  rlimit limit{};
  // A failed query answers 1024, and an unlimited soft limit answers kMaxOpenFiles.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return limit.rlim_cur == RLIM_INFINITY ? kMaxOpenFiles : static_cast<long>(limit.rlim_cur);
}

long RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return OpenFileLimit();
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, kMaxOpenFiles);
  // This only ever raises the limit: an unlimited or already high soft limit is left as it is, and
  // wanted never exceeds the hard limit.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);  // refused: the old limit stays, and is answered
  }
  return OpenFileLimit();
}

}  // namespace vigil
