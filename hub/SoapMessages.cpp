/*
 * Parses and builds the SOAP 1.1 messages of one fixed service, driven by the operation table in
 * Operations. ParseSoapRequest checks encoding, then XML shape, then the envelope, body and
 * operation, resolving namespaces by hand from xmlns attributes, and types each parameter against
 * the table. The answer and fault builders share NewEnvelope, and BuildWsdl walks the same table
 * four times, so adding an operation there changes parsing and description together. Every
 * document is written raw as UTF-8 through Save.
 */
#include "hub/SoapMessages.h"

#include <QByteArrayView>
#include <QStringDecoder>
#include <pugixml.hpp>

#include <charconv>
#include <cstring>
#include <sstream>

namespace vigil::hub {
namespace {

constexpr const char* kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";

// Drops any prefix, so "soap:Body" and "Body" both give "Body".
std::string_view LocalName(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The namespace an element's name is in, from the xmlns attributes on it and its ancestors.
std::string_view NamespaceOf(pugi::xml_node node) {
  const std::string_view name = node.name();
  const size_t colon = name.find(':');
  // "soap:Body" looks for xmlns:soap, an unprefixed name for the default xmlns; pugixml keeps
  // names as written, so the nearest ancestor declaring it decides, and an undeclared prefix gives
  // an empty namespace that never matches.
  const std::string attribute =
      colon == std::string_view::npos ? std::string("xmlns") : "xmlns:" + std::string(name.substr(0, colon));
  for (pugi::xml_node n = node; n; n = n.parent())
    if (pugi::xml_attribute a = n.attribute(attribute.c_str())) return a.value();
  return {};
}

bool HasDocumentType(const pugi::xml_document& doc) {
  for (pugi::xml_node n : doc.children())
    if (n.type() == pugi::node_doctype) return true;
  return false;
}

// Only element children count, so whitespace, comments and processing instructions between
// elements are ignored.
std::vector<pugi::xml_node> Elements(pugi::xml_node parent) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node n : parent.children())
    if (n.type() == pugi::node_element) out.push_back(n);
  return out;
}

std::optional<int> ParseInteger(std::string_view text) {
  while (!text.empty() && std::strchr(" \t\r\n", text.front())) text.remove_prefix(1);
  while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The empty check runs after from_chars, so a value of only spaces or a lone '+' is refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

SoapParseResult Refuse(std::string why) { return {std::nullopt, std::move(why)}; }

const char* XsdType(SoapType t) {
  switch (t) {
    case SoapType::Integer: return "s:int";
    case SoapType::Texts: return "tns:ArrayOfString";
    default: return "s:string";
  }
}

std::string Save(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

void AddDeclaration(pugi::xml_document& doc) {
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
}

// The envelope with an empty body; returns the body element.
pugi::xml_node NewEnvelope(pugi::xml_document& doc) {
  AddDeclaration(doc);
  auto envelope = doc.append_child("soap:Envelope");
  envelope.append_attribute("xmlns:soap") = kEnvelopeNamespace;
  envelope.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
  envelope.append_attribute("xmlns:xsd") = "http://www.w3.org/2001/XMLSchema";
  return envelope.append_child("soap:Body");
}

pugi::xml_node NewResponse(pugi::xml_document& doc, const SoapOperation& op) {
  auto response = NewEnvelope(doc).append_child((std::string(op.name) + "Response").c_str());
  response.append_attribute("xmlns") = kServiceNamespace;
  return response;
}

}  // namespace

const std::vector<SoapOperation>& Operations() {
  using T = SoapType;
  // Built once on first use; FindOperation hands out pointers into it, which stay valid because it
  // never changes.
  static const std::vector<SoapOperation> kOperations = {
      {"HelloWorld", {}, T::Text},
      {"ClientLogin", {{"UserName", T::Text}, {"PassWord", T::Text}, {"ClientType", T::Text}}, T::Texts},
      {"ClientClosed", {{"UserID", T::Integer}, {"OnLineMinutes", T::Integer}}, T::None},
      {"ClientContinue", {{"UserID", T::Integer}, {"Interval", T::Integer}}, T::None},
      {"SMSwarning", {{"UserID", T::Integer}, {"SendMessage", T::Text}}, T::None},
      {"GetADs", {}, T::Texts},
      {"AddNatID", {{"UserID", T::Integer}, {"Nat_ID", T::Text}}, T::Integer},
      {"ClearALLNatID", {{"UserID", T::Integer}}, T::None},
      {"GetNatID", {{"UserID", T::Integer}}, T::Text},
      {"FreeNatID", {{"Nat_ID", T::Text}}, T::Integer},
      {"ClientConnection", {{"UserID", T::Integer}}, T::None},
  };
  return kOperations;
}

const SoapOperation* FindOperation(std::string_view name) {
  // Exact, case-sensitive match on the local name.
  for (const SoapOperation& op : Operations())
    if (name == op.name) return &op;
  return nullptr;
}

std::string SoapRequest::Text(std::string_view name) const {
  auto it = texts.find(name);
  // An absent text parameter reads as empty, since the parser leaves text parameters optional.
  return it == texts.end() ? std::string() : it->second;
}

int SoapRequest::Integer(std::string_view name) const {
  auto it = integers.find(name);
  return it == integers.end() ? 0 : it->second;
}

SoapParseResult ParseSoapRequest(std::string_view body) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  // The whole body is decoded only to learn whether it is valid UTF-8; the decoded text is not
  // used further.
  const QString decoded = utf8.decode(QByteArrayView(body.data(), static_cast<qsizetype>(body.size())));
  if (utf8.hasError()) return Refuse("the request is not UTF-8");
  // NUL is valid UTF-8 but not an XML character, so it is refused here.
  if (body.find('\0') != std::string_view::npos) return Refuse("the request holds a NUL character");

  pugi::xml_document doc;
  // parse_doctype keeps a document type as a node so HasDocumentType can refuse it,
  // parse_declaration keeps the declaration for the encoding check below, and the buffer is read
  // as UTF-8 whatever it declares.
  const pugi::xml_parse_result parsed =
      doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_doctype | pugi::parse_declaration,
                      pugi::encoding_utf8);
  if (!parsed) return Refuse(std::string("the request is not XML: ") + parsed.description());
  if (HasDocumentType(doc)) return Refuse("document types are not accepted");
  for (pugi::xml_node n : doc.children())
    if (n.type() == pugi::node_declaration) {
      const std::string_view encoding = n.attribute("encoding").value();
      // A missing encoding passes and the name is compared without case: "UTF-8" passes,
      // "ISO-8859-1" is refused.
      if (!encoding.empty() && strcasecmp(std::string(encoding).c_str(), "utf-8") != 0)
        return Refuse("the request is not declared UTF-8");
    }

  const std::vector<pugi::xml_node> roots = Elements(doc);
  // Any prefix is accepted as long as it maps to the SOAP 1.1 envelope namespace.
  if (roots.size() != 1 || LocalName(roots[0].name()) != "Envelope" || NamespaceOf(roots[0]) != kEnvelopeNamespace)
    return Refuse("the request is not a SOAP 1.1 envelope");
  pugi::xml_node body_element;
  for (pugi::xml_node n : Elements(roots[0]))
    if (LocalName(n.name()) == "Body" && NamespaceOf(n) == kEnvelopeNamespace) body_element = n;
  if (!body_element) return Refuse("the envelope has no body");
  const std::vector<pugi::xml_node> calls = Elements(body_element);
  if (calls.size() != 1) return Refuse("the body must hold exactly one operation");
  const pugi::xml_node call = calls[0];
  const SoapOperation* op = FindOperation(LocalName(call.name()));
  // The operation element must be in the service namespace, so a right name without its xmlns is
  // refused.
  if (!op || NamespaceOf(call) != kServiceNamespace) return Refuse("unknown operation");

  SoapRequest request;
  request.operation = op;
  for (pugi::xml_node param : Elements(call)) {
    // Parameters are matched by local name only; their namespace is not checked.
    const std::string_view name = LocalName(param.name());
    const auto spec = std::find_if(op->params.begin(), op->params.end(),
                                   [&](const auto& p) { return name == p.first; });
    // The echoed name is cut to 40 bytes so an unknown long name cannot swell the fault.
    if (spec == op->params.end()) return Refuse("unknown parameter " + std::string(name.substr(0, 40)));
    if (request.texts.count(name) || request.integers.count(name)) return Refuse("repeated parameter " + std::string(name));
    if (!Elements(param).empty()) return Refuse("parameter " + std::string(name) + " is not a simple value");
    // child_value reads only the first text or CDATA child, so an empty element gives an empty
    // value, which an integer parameter then refuses.
    const std::string_view value = param.child_value();
    if (spec->second == SoapType::Integer) {
      const std::optional<int> n = ParseInteger(value);
      if (!n) return Refuse("parameter " + std::string(name) + " is not a 32-bit integer");
      request.integers.emplace(std::string(name), *n);
    } else {
      // Length is counted in UTF-16 units of a QString, not bytes: 256 'é' (512 bytes) pass, and a
      // character outside the BMP counts twice.
      if (QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())).size() >
          static_cast<qsizetype>(kMaxTextParameter))
        return Refuse("parameter " + std::string(name) + " is too long");
      request.texts.emplace(std::string(name), std::string(value));
    }
  }
  // Only integer parameters are required, matching minOccurs 1 for integers and 0 for texts in the
  // WSDL.
  for (const auto& [name, type] : op->params)
    if (type == SoapType::Integer && !request.integers.count(std::string_view(name)))
      return Refuse("missing parameter " + std::string(name));
  return {std::move(request), {}};
}

std::string BuildAnswer(const SoapOperation& op) {
  pugi::xml_document doc;
  NewResponse(doc, op);
  return Save(doc);
}

std::string BuildAnswer(const SoapOperation& op, const std::string& value) {
  pugi::xml_document doc;
  // Produces e.g.
  // <ClientLoginResponse><ClientLoginResult>value</ClientLoginResult></ClientLoginResponse> in the
  // service namespace.
  NewResponse(doc, op).append_child((std::string(op.name) + "Result").c_str()).text().set(value.c_str());
  return Save(doc);
}

std::string BuildAnswer(const SoapOperation& op, const std::vector<std::string>& values) {
  pugi::xml_document doc;
  auto result = NewResponse(doc, op).append_child((std::string(op.name) + "Result").c_str());
  // Each value becomes a <string> child, as ArrayOfString describes; an empty list leaves an empty
  // Result element.
  for (const std::string& v : values) result.append_child("string").text().set(v.c_str());
  return Save(doc);
}

std::string BuildFault(bool client, const std::string& text) {
  pugi::xml_document doc;
  auto fault = NewEnvelope(doc).append_child("soap:Fault");
  // faultcode and faultstring stay unprefixed, as SOAP 1.1 places them, and no detail is added.
  fault.append_child("faultcode").text().set(client ? "soap:Client" : "soap:Server");
  fault.append_child("faultstring").text().set(text.c_str());
  return Save(doc);
}

std::string BuildWsdl(const std::string& location) {
  pugi::xml_document doc;
  AddDeclaration(doc);
  auto defs = doc.append_child("wsdl:definitions");
  defs.append_attribute("xmlns:wsdl") = "http://schemas.xmlsoap.org/wsdl/";
  defs.append_attribute("xmlns:soap") = "http://schemas.xmlsoap.org/wsdl/soap/";
  defs.append_attribute("xmlns:s") = "http://www.w3.org/2001/XMLSchema";
  defs.append_attribute("xmlns:tns") = kServiceNamespace;
  defs.append_attribute("targetNamespace") = kServiceNamespace;

  auto schema = defs.append_child("wsdl:types").append_child("s:schema");
  schema.append_attribute("elementFormDefault") = "qualified";
  schema.append_attribute("targetNamespace") = kServiceNamespace;
  auto element = [](pugi::xml_node seq, const char* name, SoapType type) {
    auto e = seq.append_child("s:element");
    e.append_attribute("minOccurs") = type == SoapType::Integer ? "1" : "0";
    e.append_attribute("maxOccurs") = "1";
    e.append_attribute("name") = name;
    e.append_attribute("type") = XsdType(type);
  };
  // Each operation gets a request element with its parameters and a Response element, which holds
  // a Result only when the operation returns something.
  for (const SoapOperation& op : Operations()) {
    auto request = schema.append_child("s:element");
    request.append_attribute("name") = op.name;
    auto seq = request.append_child("s:complexType").append_child("s:sequence");
    for (const auto& [name, type] : op.params) element(seq, name, type);
    auto response = schema.append_child("s:element");
    response.append_attribute("name") = (std::string(op.name) + "Response").c_str();
    auto rseq = response.append_child("s:complexType").append_child("s:sequence");
    if (op.result != SoapType::None) element(rseq, (std::string(op.name) + "Result").c_str(), op.result);
  }
  auto array = schema.append_child("s:complexType");
  array.append_attribute("name") = "ArrayOfString";
  auto item = array.append_child("s:sequence").append_child("s:element");
  item.append_attribute("minOccurs") = "0";
  item.append_attribute("maxOccurs") = "unbounded";
  item.append_attribute("name") = "string";
  item.append_attribute("nillable") = "true";
  item.append_attribute("type") = "s:string";

  // Two messages per operation: for ClientLogin, ClientLoginSoapIn points at tns:ClientLogin and
  // ClientLoginSoapOut at tns:ClientLoginResponse, 22 messages for the eleven operations.
  for (const SoapOperation& op : Operations())
    for (const char* suffix : {"SoapIn", "SoapOut"}) {
      const bool in = std::strcmp(suffix, "SoapIn") == 0;
      auto message = defs.append_child("wsdl:message");
      message.append_attribute("name") = (std::string(op.name) + suffix).c_str();
      auto part = message.append_child("wsdl:part");
      part.append_attribute("name") = "parameters";
      part.append_attribute("element") = ("tns:" + std::string(op.name) + (in ? "" : "Response")).c_str();
    }
  auto port_type = defs.append_child("wsdl:portType");
  port_type.append_attribute("name") = "ClientServiceSoap";
  for (const SoapOperation& op : Operations()) {
    auto o = port_type.append_child("wsdl:operation");
    o.append_attribute("name") = op.name;
    o.append_child("wsdl:input").append_attribute("message") = ("tns:" + std::string(op.name) + "SoapIn").c_str();
    o.append_child("wsdl:output").append_attribute("message") = ("tns:" + std::string(op.name) + "SoapOut").c_str();
  }
  auto binding = defs.append_child("wsdl:binding");
  binding.append_attribute("name") = "ClientServiceSoap";
  binding.append_attribute("type") = "tns:ClientServiceSoap";
  auto soap_binding = binding.append_child("soap:binding");
  soap_binding.append_attribute("transport") = "http://schemas.xmlsoap.org/soap/http";
  for (const SoapOperation& op : Operations()) {
    auto o = binding.append_child("wsdl:operation");
    o.append_attribute("name") = op.name;
    auto so = o.append_child("soap:operation");
    // The soapAction is the service namespace with the operation name appended, each bound
    // document-literal for input and output.
    so.append_attribute("soapAction") = (std::string(kServiceNamespace) + op.name).c_str();
    so.append_attribute("style") = "document";
    for (const char* io : {"wsdl:input", "wsdl:output"})
      o.append_child(io).append_child("soap:body").append_attribute("use") = "literal";
  }
  auto service = defs.append_child("wsdl:service");
  service.append_attribute("name") = "ClientService";
  auto port = service.append_child("wsdl:port");
  port.append_attribute("name") = "ClientServiceSoap";
  port.append_attribute("binding") = "tns:ClientServiceSoap";
  port.append_child("soap:address").append_attribute("location") = location.c_str();
  return Save(doc);
}

}  // namespace vigil::hub
