// What the mail and FTP clients share without showing libcurl: time limits, the result of one
// transfer and a stop request that cuts a transfer off in any phase.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace vigil {

struct TransferLimits {
  int connectTimeoutMs = 10'000;
  // Longest wait for one server reply (greeting, each command, the end of the data).
  int responseTimeoutSecs = 30;
  // A transfer that moves no byte for this long is given up.
  int stallSecs = 30;
  // PEM file of trusted certificates for STARTTLS; empty: the system's store.
  QString caFile;
  // Where to connect instead of the host's own address ("host:port:address:port", libcurl's
  // CONNECT_TO form), so tests reach a named server on loopback; empty: the host itself.
  QString connectTo;
};

struct TransferResult {
  TransferResult() = default;
  TransferResult(bool ok_, QString error_, QString reply_ = {}, bool permanent_ = false, int serverCode_ = 0)
      : ok(ok_), error(std::move(error_)), reply(std::move(reply_)), permanent(permanent_), serverCode(serverCode_) {}
  bool ok = false;
  QString error;  // what failed, for the debug log; empty on success
  QString reply;  // the server's last answer as it said it ("250 OK"), lines joined by '\n'
  // The server refused this very transfer for good (a recipient, its size): sending it
  // again fails again. Account and connection failures are never permanent.
  bool permanent = false;
  int serverCode = 0;  // the server's last reply code, 0 when none came
};

// Request() may come from any thread; the transfer running under this object notices it at
// once, whatever it is waiting for.
class TransferCancel {
 public:
  void Request();
  bool Requested() const { return requested_.load(); }

  // The running transfer installs its waker here (and clears it when it ends).
  void SetWaker(std::function<void()> waker);

 private:
  std::atomic<bool> requested_{false};
  std::mutex mutex_;
  std::function<void()> waker_;
};

}  // namespace vigil
