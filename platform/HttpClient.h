// One HTTP request over libcurl, for the account web service and the public-address page.
#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>
#include <vector>

#include "platform/Transfer.h"

namespace vigil {

struct HttpLimits {
  int connectTimeoutMs = 2'000;
  int totalTimeoutMs = 10'000;  // the whole request, connect included
  size_t maxAnswerBytes = 1 << 20;  // a longer answer is a failure, never buffered whole
};

struct HttpAnswer {
  long status = 0;
  QByteArray body;
};

// A request that got no complete answer (no connection, time limit, answer too long).
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The server sent more than the limit allows.
class HttpAnswerTooLong : public HttpError {
 public:
  using HttpError::HttpError;
};

// GET when `body` is null, else POST of `body`. `headers` are whole lines ("Name: value").
// Throws HttpError; any HTTP status is an answer. `cancel` (may be null) cuts it short.
HttpAnswer HttpRequest(const QString& url, const std::vector<QByteArray>& headers, const QByteArray* body,
                       const HttpLimits& limits, TransferCancel* cancel = nullptr);

}  // namespace vigil
