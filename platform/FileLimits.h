// The process's open-file limit (RLIMIT_NOFILE).
#pragma once

namespace vigil {

// Raises the soft limit to the hard one, at most to kMaxOpenFiles: a desktop session starts
// programs with 1024 descriptors while allowing many more, and a station with hundreds of
// viewers, cameras and files needs them. Answers the soft limit in force afterwards.
inline constexpr long kMaxOpenFiles = 65536;
long RaiseOpenFileLimit();
long OpenFileLimit();

}  // namespace vigil
