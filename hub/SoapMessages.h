// The account service's SOAP 1.1 messages (document-literal, wrapped, UTF-8): the table of
// operations, the request parser, the answers and faults, and the WSDL made from the table.
// The parser takes bytes from anyone: it refuses document types (so no entity of any kind is
// defined or fetched), bodies that are not UTF-8 and elements it does not know.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vigil::hub {

inline constexpr const char* kServiceNamespace = "http://tempuri.org/";

enum class SoapType { None, Text, Integer, Texts };

struct SoapOperation {
  const char* name;
  std::vector<std::pair<const char*, SoapType>> params;
  SoapType result;
};

// The eleven operations of ClientServiceSoap, in the service's order.
const std::vector<SoapOperation>& Operations();
const SoapOperation* FindOperation(std::string_view name);

struct SoapRequest {
  const SoapOperation* operation = nullptr;
  std::map<std::string, std::string, std::less<>> texts;  // string parameters, UTF-8
  std::map<std::string, int, std::less<>> integers;        // 32-bit integer parameters

  std::string Text(std::string_view name) const;
  int Integer(std::string_view name) const;
};

struct SoapParseResult {
  std::optional<SoapRequest> request;
  std::string error;  // why the request was refused, for the fault and the log
};

inline constexpr size_t kMaxTextParameter = 256;  // characters of one string parameter

SoapParseResult ParseSoapRequest(std::string_view body);

// The answer envelope: no result, one text or integer, or an ArrayOfString.
std::string BuildAnswer(const SoapOperation& op);
std::string BuildAnswer(const SoapOperation& op, const std::string& value);
std::string BuildAnswer(const SoapOperation& op, const std::vector<std::string>& values);
// A SOAP 1.1 fault; `client` says the request was at fault (soap:Client), else soap:Server.
std::string BuildFault(bool client, const std::string& text);

// The service description for a service reached at `location`.
std::string BuildWsdl(const std::string& location);

}  // namespace vigil::hub
