// Linked into the ThreadSanitizer build of the tests only. Qt starts child processes with
// clone(2) (forkfd); the sanitizer's clone interceptor of this toolchain aborts in the child.
// This strong definition hides the weak interceptor and calls glibc's clone directly: the
// child only sets up its descriptors and execs, so it needs none of the sanitizer's fork
// bookkeeping.
#include <dlfcn.h>
#include <sched.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
  static const auto real = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
  va_list ap;
  va_start(ap, arg);
  void* parent_tid = va_arg(ap, void*);
  void* tls = va_arg(ap, void*);
  void* child_tid = va_arg(ap, void*);
  va_end(ap);
  return real(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
