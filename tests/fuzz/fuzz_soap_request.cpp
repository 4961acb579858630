// Requests to the hub's account service: any bytes, as body of a request for each SOAPAction
// the service knows, go through the parser and the whole service (on an in-memory account
// table) and must give a well-formed answer or fault; an accepted request holds every
// integer parameter of its operation and no over-long text.
#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hub/AccountService.h"
#include "hub/SoapMessages.h"

namespace {

vigil::hub::AccountService& Service() {
  static vigil::hub::AccountStore store(":memory:");
  static vigil::hub::AccountService service = [] {
    store.Populate(2, 2);  // accounts "bulk0" and "bulk1" without password, IDs "b1@0" ...
    store.RecordLogin(1, "127.0.0.1");
    return vigil::hub::AccountService(store, nullptr, {}, [](const std::string&) {});
  }();
  return service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vigil::hub;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const SoapParseResult parsed = ParseSoapRequest(body);
  if (parsed.request) {
    const SoapOperation& op = *parsed.request->operation;
    for (const auto& [name, type] : op.params)
      if (type == SoapType::Integer && !parsed.request->integers.count(std::string_view(name))) __builtin_trap();
    for (const auto& [name, text] : parsed.request->texts)
      if (text.size() > 4 * kMaxTextParameter) __builtin_trap();
  } else if (parsed.error.empty()) {
    __builtin_trap();
  }
  const std::string action =
      std::string(kServiceNamespace) + (parsed.request ? parsed.request->operation->name : "HelloWorld");
  const AccountService::Reply reply = Service().Handle(body, action, "127.0.0.1");
  pugi::xml_document doc;
  if (!doc.load_string(reply.body.c_str()) || (reply.status != 200 && reply.status != 500)) __builtin_trap();
  return 0;
}
