/*
 * Calls the remote SOAP service. Each operation method builds a name-value parameter list and
 * hands it to Call. Call wraps the parameters in an envelope with BuildEnvelope and posts it
 * through HttpRequest with two headers. It accepts status 200 or 500, and ParseAnswer reduces the
 * body to the result's texts. Transport errors, bad statuses, faults and malformed answers all
 * surface as TServiceError. UserIdNumber and IntegerResult convert the text values on either side
 * of a call.
 */
#include "remote/ClientService.h"

#include <pugixml.hpp>

#include <sstream>

#include "platform/XmlNodes.h"
#include "settings/Options.h"

namespace vigil::remote {
namespace {

using xml::Child;
using xml::LocalName;

// Skips the declaration, comments and processing instructions to reach the root element.
pugi::xml_node FirstElement(pugi::xml_node parent) {
  for (pugi::xml_node n : parent.children())
    if (n.type() == pugi::node_element) return n;
  return {};
}

// A null node yields an empty string, since pugixml returns "" for its child_value.
QString Text(pugi::xml_node n) { return QString::fromUtf8(n.child_value()); }

}  // namespace

std::string BuildEnvelope(std::string_view operation, const std::vector<std::pair<std::string, QString>>& params) {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
  auto envelope = doc.append_child("soap:Envelope");
  envelope.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
  envelope.append_attribute("xmlns:xsd") = "http://www.w3.org/2001/XMLSchema";
  envelope.append_attribute("xmlns:soap") = "http://schemas.xmlsoap.org/soap/envelope/";
  // The operation element carries kServiceNamespace as its default namespace, and the parameter
  // elements appended to it inherit that namespace.
  auto op = envelope.append_child("soap:Body").append_child(std::string(operation).c_str());
  op.append_attribute("xmlns") = kServiceNamespace;
  for (const auto& [name, value] : params)
    op.append_child(name.c_str()).text().set(value.toUtf8().constData());
  std::ostringstream out;
  // format_raw writes the document without indentation or line breaks.
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

std::vector<QString> ParseAnswer(std::string_view operation, std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) throw TServiceError(std::string("answer is not XML: ") + parsed.description());
  const pugi::xml_node envelope = FirstElement(doc);
  // LocalName lets any prefix stand before "Envelope".
  if (!envelope || LocalName(envelope.name()) != "Envelope") throw TServiceError("answer is not a SOAP envelope");
  const pugi::xml_node body = Child(envelope, "Body");
  if (!body) throw TServiceError("SOAP answer without a body");
  // A fault is checked before the response element, and its text is cut to 300 characters for the
  // error.
  if (const pugi::xml_node fault = Child(body, "Fault")) {
    const QString text = Text(Child(fault, "faultstring")).left(300);
    throw TServiceError("SOAP fault: " + text.toStdString());
  }
  const std::string responseName = std::string(operation) + "Response";
  const pugi::xml_node response = Child(body, responseName);
  if (!response) throw TServiceError("SOAP answer without " + responseName);
  std::vector<QString> texts;
  const pugi::xml_node result = Child(response, std::string(operation) + "Result");
  // A missing result element is not an error and gives an empty vector.
  if (!result) return texts;  // an operation without result, or a nil one
  bool array = false;
  // Each child element of the result becomes one text, as for a string array. A result with only
  // text gives that text, and an empty one gives nothing.
  for (pugi::xml_node n : result.children()) {
    if (n.type() != pugi::node_element) continue;
    array = true;
    texts.push_back(Text(n));
    // The check runs after each push, so the 10001st element throws.
    if (texts.size() > 10'000) throw TServiceError("SOAP answer with too many elements");
  }
  if (!array && !result.text().empty()) texts.push_back(Text(result));
  return texts;
}

int UserIdNumber(const QString& userId) {
  bool ok = false;
  // Blanks around the number are dropped: " 42 " gives 42, while "4a" throws with at most 40
  // characters of the text.
  const int n = userId.trimmed().toInt(&ok, 10);
  if (!ok) throw TServiceError("user number \"" + userId.left(40).toStdString() + "\" is not an integer");
  return n;
}

TClientService::TClientService(const QString& url, HttpLimits limits, TransferCancel* cancel)
    : url_(url.trimmed().isEmpty() ? QString::fromLatin1(kDefaultWebServiceUrl) : url.trimmed()),
      limits_(limits),
      cancel_(cancel) {}

std::vector<QString> TClientService::Call(std::string_view operation,
                                          const std::vector<std::pair<std::string, QString>>& params) {
  const QByteArray body = QByteArray::fromStdString(BuildEnvelope(operation, params));
  const std::vector<QByteArray> headers = {
      "Content-Type: text/xml; charset=utf-8",
      "SOAPAction: \"" + QByteArray(kServiceNamespace) + QByteArray(operation.data(), static_cast<qsizetype>(operation.size())) + "\""};
  HttpAnswer answer;
  try {
    answer = HttpRequest(url_, headers, &body, limits_, cancel_);
  } catch (const HttpError& e) {
    // HttpError is rethrown as TServiceError so callers catch a single type.
    throw TServiceError(e.what());
  }
  // A fault comes with status 500 and is read from the body; other statuses are failures.
  if (answer.status != 200 && answer.status != 500)
    throw TServiceError("HTTP status " + std::to_string(answer.status));
  return ParseAnswer(operation, std::string_view(answer.body.constData(), static_cast<size_t>(answer.body.size())));
}

int TClientService::IntegerResult(std::string_view operation, const std::vector<QString>& answer) {
  bool ok = false;
  // Exactly one element must hold an integer; an empty answer or a list throws.
  const int n = answer.size() == 1 ? answer.front().trimmed().toInt(&ok) : 0;
  if (!ok) throw TServiceError(std::string(operation) + " answered no integer");
  return n;
}

std::vector<QString> TClientService::ClientLogin(const QString& userName, const QString& passWord,
                                                 const QString& clientType) {
  return Call("ClientLogin", {{"UserName", userName}, {"PassWord", passWord}, {"ClientType", clientType}});
}

void TClientService::ClientClosed(const QString& userId, int onLineMinutes) {
  // The user number is sent re-formatted as a plain decimal, so " 007" goes out as "7".
  Call("ClientClosed", {{"UserID", QString::number(UserIdNumber(userId))},
                        {"OnLineMinutes", QString::number(onLineMinutes)}});
}

void TClientService::ClientContinue(const QString& userId, int interval) {
  Call("ClientContinue", {{"UserID", QString::number(UserIdNumber(userId))}, {"Interval", QString::number(interval)}});
}

std::vector<QString> TClientService::GetADs() { return Call("GetADs", {}); }

int TClientService::AddNatID(const QString& userId, const QString& natId) {
  return IntegerResult("AddNatID", Call("AddNatID", {{"UserID", QString::number(UserIdNumber(userId))}, {"Nat_ID", natId}}));
}

QString TClientService::GetNatID(const QString& userId) {
  const std::vector<QString> answer = Call("GetNatID", {{"UserID", QString::number(UserIdNumber(userId))}});
  // More than one element throws, while an empty answer gives an empty string.
  if (answer.size() > 1) throw TServiceError("GetNatID answered a list");
  return answer.empty() ? QString() : answer.front().trimmed();
}

void TClientService::ClearALLNatID(const QString& userId) {
  Call("ClearALLNatID", {{"UserID", QString::number(UserIdNumber(userId))}});
}

int TClientService::FreeNatID(const QString& natId) {
  return IntegerResult("FreeNatID", Call("FreeNatID", {{"Nat_ID", natId}}));
}

void TClientService::ClientConnection(const QString& userId) {
  Call("ClientConnection", {{"UserID", QString::number(UserIdNumber(userId))}});
}

}  // namespace vigil::remote
