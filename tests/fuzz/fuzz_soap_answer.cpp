// Answers of the account service: any bytes as a SOAP answer to each operation, and any list
// of texts as a ClientLogin answer, must give a result or a TServiceError, never more.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "remote/AccountLogin.h"
#include "remote/ClientService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vigil::remote;
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  for (const char* op : {"ClientLogin", "GetADs", "AddNatID"}) {
    try {
      const auto texts = ParseAnswer(op, xml);
      TWebUserInfo info;
      const TLoginDecision d = DecodeClientLogin(texts, info);
      if (d.kind == TLoginDecision::Succeeded && info.UserID.isEmpty()) __builtin_trap();
    } catch (const TServiceError&) {
    }
  }
  return 0;
}
