// Session protocol lines from viewers: classification, the login parse and the camera tests
// must take any bytes; a parsed login rebuilt and parsed again keeps user and password when
// they hold no separator.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "remote/SessionProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vigil::remote;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)Classify(text);
  const TLoginRequest r = ParseLogin(text);
  for (int n = 0; n <= 10; ++n) (void)WantsCamera(r.cameras, n);
  if (r.user.find(kUserSeparator) == std::string::npos && r.password.find(kPasswordSeparator) == std::string::npos &&
      r.user.find(kPasswordSeparator) == std::string::npos &&
      // A lead byte at the end of the user could pair with the separator's first byte.
      (r.user.empty() || r.user.back() != '\xA1') && (r.password.empty() || r.password.back() != '\xA1')) {
    const TLoginRequest again = ParseLogin(BuildLogin(r.user, r.password, r.cameras));
    if (again.user != r.user || again.password != r.password) __builtin_trap();
  }
  (void)ReadCaptureStamp(data, size);
  return 0;
}
