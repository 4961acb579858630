// The account web service as the station calls it: SOAP 1.1, document-literal (wrapped),
// UTF-8, SOAPAction = namespace + operation. Every call is bounded (connect 2 s, whole call
// 10 s) and throws TServiceError on any failure: transport, HTTP, SOAP fault, or an answer
// that does not have the expected shape.
#pragma once

#include <QString>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/HttpClient.h"

namespace vigil {
class TransferCancel;
}

namespace vigil::remote {

inline constexpr const char* kServiceNamespace = "http://tempuri.org/";

class TServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An operation's request envelope: parameters in order, as element name and text.
std::string BuildEnvelope(std::string_view operation, const std::vector<std::pair<std::string, QString>>& params);

// The texts of the operation's result element: for ArrayOfString each child's text, for a
// plain result its own text as the one element; empty for an operation without result.
// Throws TServiceError on a fault or an answer of another shape.
std::vector<QString> ParseAnswer(std::string_view operation, std::string_view xml);

class TClientService {
 public:
  // An empty address uses the built-in one.
  explicit TClientService(const QString& url, HttpLimits limits = {}, TransferCancel* cancel = nullptr);
  const QString& Url() const { return url_; }

  std::vector<QString> ClientLogin(const QString& userName, const QString& passWord, const QString& clientType);
  void ClientClosed(const QString& userId, int onLineMinutes);
  void ClientContinue(const QString& userId, int interval);
  std::vector<QString> GetADs();
  int AddNatID(const QString& userId, const QString& natId);
  // One registered NAT ID of the account; empty when it has none (the station is off line).
  QString GetNatID(const QString& userId);
  void ClearALLNatID(const QString& userId);
  int FreeNatID(const QString& natId);
  void ClientConnection(const QString& userId);

 private:
  std::vector<QString> Call(std::string_view operation, const std::vector<std::pair<std::string, QString>>& params);
  int IntegerResult(std::string_view operation, const std::vector<QString>& answer);

  QString url_;
  HttpLimits limits_;
  TransferCancel* cancel_;
};

// UserID as the integer sent on the wire; throws TServiceError (before anything is sent)
// when the text is not a decimal 32-bit integer.
int UserIdNumber(const QString& userId);

}  // namespace vigil::remote
