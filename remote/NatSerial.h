// The key with which zellnet scrambles its login token; the station, vigil-hub and the
// viewer must use the same text.
#pragma once

namespace vigil::remote {

inline constexpr const char* kNatLoginSerial = "VGL7-2QX9-KM4P.ZN80";

}  // namespace vigil::remote
