// Camera answers and discovery datagrams: any bytes give a result or an OnvifError, within
// the readers' bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/onvif/OnvifMessages.h"

// Each parser gets the same bytes; any exception other than OnvifError escapes and ends the run as
// a failure, and so does a result over its bound.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vigil::onvif;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The same ID goes with every input, so the discovery result depends only on the bytes.
  static const QString id = QStringLiteral("urn:uuid:3f1c7e52-0000-4000-8000-000000000001");
  // Discovery returns a list instead of throwing; each match needs at least one address, within
  // both limits.
  for (const ProbeMatch& m : ParseProbeMatches(bytes, id))
    if (m.xaddrs.empty() || m.xaddrs.size() > kMaxMatchAddresses || m.maker.size() > kMaxTextChars) __builtin_trap();
  try {
    // Only the absence of a crash is checked; the parsed time is dropped.
    ParseSystemDateAndTime(bytes);
  } catch (const OnvifError&) {
  }
  try {
    const DeviceInfo info = ParseDeviceInformation(bytes);
    if (info.maker.size() > kMaxTextChars || info.model.size() > kMaxTextChars) __builtin_trap();
  } catch (const OnvifError&) {
  }
  try {
    if (ParseMediaAddress(bytes).size() > kMaxUriChars) __builtin_trap();
  } catch (const OnvifError&) {
  }
  try {
    if (ParseProfiles(bytes).size() > kMaxProfiles) __builtin_trap();
  } catch (const OnvifError&) {
  }
  try {
    if (ParseStreamUri(bytes).size() > kMaxUriChars) __builtin_trap();
  } catch (const OnvifError&) {
  }
  return 0;
}
