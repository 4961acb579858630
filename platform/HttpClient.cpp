/*
 * Performs one HTTP request. HttpLimits become TransferLimits for NewEasy, Write collects the body
 * into a capped Sink, and a Performer made for this call runs the handle, so no connection is kept
 * for a later request. Failures are thrown, never returned.
 */
#include "platform/HttpClient.h"

#include "platform/CurlTransfer.h"

namespace vigil {
namespace {

struct Sink {
  QByteArray* body;
  size_t max;
  bool tooLong = false;
};

size_t Write(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // With the 1 MiB default, a body of 1,048,000 bytes plus a 1,000-byte chunk exceeds 1,048,576,
  // so the chunk is dropped and the sink is flagged.
  if (static_cast<size_t>(sink->body->size()) + n > sink->max) {
    sink->tooLong = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body->append(data, static_cast<qsizetype>(n));
  return n;
}

}  // namespace

HttpAnswer HttpRequest(const QString& url, const std::vector<QByteArray>& headers, const QByteArray* body,
                       const HttpLimits& limits, TransferCancel* cancel) {
  TransferLimits transfer;
  transfer.connectTimeoutMs = limits.connectTimeoutMs;
  // Rounds up to whole seconds, so the limit is never shortened: 10,000 ms gives 10 and 10,001
  // gives 11.
  transfer.responseTimeoutSecs = (limits.totalTimeoutMs + 999) / 1000;
  transfer.stallSecs = transfer.responseTimeoutSecs;
  char errorBuffer[CURL_ERROR_SIZE];
  curl::Easy easy = curl::NewEasy(transfer, errorBuffer);
  CURL* h = easy.get();
  const QByteArray address = url.toUtf8();
  curl_easy_setopt(h, CURLOPT_URL, address.constData());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalTimeoutMs));
  // A redirect comes back as a 3xx answer instead of being followed.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl::Slist list;
  for (const QByteArray& line : headers) curl::Append(list, line);
  if (body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl::Append(list, "Expect:");  // no 100-continue round trip
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  HttpAnswer answer;
  Sink sink{&answer.body, limits.maxAnswerBytes};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl::Performer performer(cancel);
  const CURLcode rc = performer.Perform(h);
  // Checked before rc, so exceeding the cap reports as HttpAnswerTooLong rather than as a generic
  // write error.
  if (sink.tooLong) throw HttpAnswerTooLong("answer longer than " + std::to_string(limits.maxAnswerBytes) + " bytes");
  if (rc != CURLE_OK) throw HttpError(curl::Describe(rc, errorBuffer).toStdString());
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace vigil
