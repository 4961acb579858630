// Limits password guessing on both transports of the session protocol. Failures are counted
// per source (a TCP peer's address, an IPv6 /64 as one, or a NAT peer's address) and per
// account (a configured user name over TCP; over NAT the remote access password, whatever
// name comes with it). After `delayAfter` failures a source's next check waits, twice as long
// after each further failure; at `blockAfter` the source is refused for a while, each new
// block twice as long as the one before. An account with many failures makes every source
// that has failed before wait and then refuses it, while a source that never failed is always
// checked at once: the owner's right password from a clean address still gets in during an
// attack. Blocks go to the debug log and are listed for the settings dialog, which may lift
// them. Every table is bounded; any thread may call.
#pragma once

#include <QHostAddress>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/DateTime.h"

namespace vigil::remote {

struct TLoginLimits {
  int delayAfter = 3;
  int64_t firstDelayMs = 1'000;
  int64_t maxDelayMs = 30'000;
  int blockAfter = 6;
  int64_t blockMs = 10 * 60'000;
  int accountDelayAfter = 10;
  int accountBlockAfter = 20;
  int64_t forgetMs = 60 * 60'000;  // failures forgotten after this long without one
  size_t maxSources = 4096;
};

enum class TAdmit { Check, Wait, Refuse };
// A login that waits asks again at least this often, so a block made meanwhile answers it.
inline constexpr int64_t kLoginRecheckMs = 1'000;
struct TAdmission {
  TAdmit kind = TAdmit::Check;
  int64_t waitMs = 0;  // Wait: ask again after this long
};

// One block now in force.
struct TBlockRow {
  bool account = false;  // an account, else a source address
  QString who;
  TDateTime since = 0;
  TDateTime until = 0;
  TDateTime lastFailure = 0;
};

// The source of a TCP peer: its address (an IPv4-mapped one as IPv4), or its /64 for IPv6.
QString LoginSource(const QHostAddress& peer);

class TLoginGuard {
 public:
  using MsClock = std::function<int64_t()>;  // monotonic milliseconds
  explicit TLoginGuard(std::shared_ptr<const Clock> wall, TLoginLimits limits = {}, MsClock ms = {});

  // Whether a login of `source` for `account` (empty: no configured account) may be checked
  // now. Nothing is counted.
  TAdmission Admit(const QString& source, const QString& account);
  // The password was wrong / right. A right one clears the source's failures.
  void Failed(const QString& source, const QString& account);
  void Succeeded(const QString& source);

  std::vector<TBlockRow> Blocks() const;
  // Lifts a block and forgets its failures; false when there was none.
  bool Unblock(bool account, const QString& who);
  // Grows with every block made or lifted.
  uint64_t Revision() const { return revision_.load(); }

 private:
  struct Entry {
    int failures = 0;
    int blocks = 0;
    int64_t lastFailureMs = 0;
    int64_t blockedUntilMs = 0;
    TDateTime since = 0;  // of the first failure, or of the block
    TDateTime until = 0;
    TDateTime lastFailure = 0;
  };
  using Table = std::unordered_map<QString, Entry>;

  bool Blocked(const Entry& e, int64_t now) const { return now < e.blockedUntilMs; }
  // When the entry's next check may run, given the failures that start the waiting.
  int64_t ReadyAt(const Entry& e, int delayAfter) const;
  // Counts a failure; true when it started a block.
  bool Count(Entry& e, int blockAfter, int64_t now);
  bool Stale(const Entry& e, int64_t now) const;
  void Forget(Table& table, const QString& key, int64_t now);
  void MakeRoom(int64_t now);
  void LogBlock(bool account, const QString& who, const Entry& e, int64_t now) const;

  std::shared_ptr<const Clock> wall_;
  TLoginLimits limits_;
  MsClock ms_;
  mutable std::mutex mutex_;
  Table sources_;
  Table accounts_;
  std::atomic<uint64_t> revision_{0};
};

}  // namespace vigil::remote
