/*
 * Keeps two tables of failure entries under one mutex, one per source and one per account. Admit
 * reads both without counting, Failed counts into both and may start a block, and Succeeded drops
 * the source's entry. A stale entry is dropped lazily when its key is next looked at, and the
 * source table is trimmed only when a new source would exceed maxSources. Waits and blocks run on
 * the monotonic clock; the wall clock only fills the dates that Blocks lists.
 */
#include "remote/LoginGuard.h"

#include <QElapsedTimer>
#include <algorithm>
#include <tuple>

#include "settings/DebugLog.h"

namespace vigil::remote {
namespace {

constexpr double kMsPerDay = 86'400'000.0;
constexpr int kMaxDoublings = 4;  // a delay or block grows to at most 16 times its first length

// Shifts `first` left by `times`, clamped to 0..16; callers bound the result, ReadyAt by
// maxDelayMs and Count by passing at most kMaxDoublings.
int64_t Doubled(int64_t first, int times) { return first << std::clamp(times, 0, kMaxDoublings * 4); }

TLoginGuard::MsClock SteadyMs() {
  // Held by a shared_ptr so the returned function stays copyable; its readings count from the
  // guard's construction.
  auto timer = std::make_shared<QElapsedTimer>();
  timer->start();
  return [timer] { return timer->elapsed(); };
}

}  // namespace

QString LoginSource(const QHostAddress& peer) {
  bool v4 = false;
  const quint32 ip4 = peer.toIPv4Address(&v4);
  if (v4) return QHostAddress(ip4).toString();
  Q_IPV6ADDR ip6 = peer.toIPv6Address();
  // Zeroing the last 8 bytes keeps the /64 prefix, so all addresses of one IPv6 network share an
  // entry: 2001:db8:1:2:aa:bb:cc:dd becomes 2001:db8:1:2::/64.
  std::fill(std::begin(ip6.c) + 8, std::end(ip6.c), 0);
  return QHostAddress(ip6).toString() + QStringLiteral("/64");
}

TLoginGuard::TLoginGuard(std::shared_ptr<const Clock> wall, TLoginLimits limits, MsClock ms)
    : wall_(std::move(wall)), limits_(limits), ms_(ms ? std::move(ms) : SteadyMs()) {}

int64_t TLoginGuard::ReadyAt(const Entry& e, int delayAfter) const {
  if (e.failures < delayAfter) return 0;
  // With the defaults, a source with 3 failures waits 1 s after its last failure, 4 waits 2 s and
  // 5 waits 4 s; the sixth blocks instead. An account's 15th failure would give 32 s, capped to 30
  // s.
  return e.lastFailureMs + std::min(Doubled(limits_.firstDelayMs, e.failures - delayAfter), limits_.maxDelayMs);
}

TAdmission TLoginGuard::Admit(const QString& source, const QString& account) {
  std::lock_guard lock(mutex_);
  const int64_t now = ms_();
  // A stale entry is removed before it is read, so old failures neither delay nor refuse.
  Forget(sources_, source, now);
  const auto s = sources_.find(source);
  if (s == sources_.end()) return {};  // a clean source is always checked at once
  const Entry& src = s->second;
  if (Blocked(src, now)) return {TAdmit::Refuse};
  int64_t ready = ReadyAt(src, limits_.delayAfter);
  Forget(accounts_, account, now);
  if (const auto a = account.isEmpty() ? accounts_.end() : accounts_.find(account); a != accounts_.end()) {
    if (Blocked(a->second, now)) return {TAdmit::Refuse};
    ready = std::max(ready, ReadyAt(a->second, limits_.accountDelayAfter));
  }
  if (ready > now) return {TAdmit::Wait, ready - now};
  return {};
}

bool TLoginGuard::Count(Entry& e, int blockAfter, int64_t now) {
  if (e.failures == 0 && e.blocks == 0) e.since = wall_->Now();
  ++e.failures;
  e.lastFailureMs = now;
  e.lastFailure = wall_->Now();
  if (e.failures < blockAfter) return false;
  // The block doubles with each earlier block, for up to four doublings: with a 10-minute blockMs
  // the blocks last 10, 20, 40 and 80 minutes, then 160 minutes each time after.
  const int64_t length = Doubled(limits_.blockMs, std::min(e.blocks, kMaxDoublings));
  e.blockedUntilMs = now + length;
  ++e.blocks;
  e.since = wall_->Now();
  // `until` is kept in days, as `since` is: a 10-minute block adds 600000 / 86400000, about
  // 0.0069.
  e.until = e.since + static_cast<double>(length) / kMsPerDay;
  // After the block one more failure is enough for the next, longer one.
  e.failures = blockAfter - 1;
  return true;
}

void TLoginGuard::Failed(const QString& source, const QString& account) {
  std::lock_guard lock(mutex_);
  const int64_t now = ms_();
  Forget(sources_, source, now);
  // Room is made only before a new source is inserted; a known source just updates its entry.
  if (!sources_.count(source)) MakeRoom(now);
  Entry& src = sources_[source];
  if (Count(src, limits_.blockAfter, now)) {
    LogBlock(false, source, src, now);
    ++revision_;
  }
  if (account.isEmpty()) return;
  Forget(accounts_, account, now);
  Entry& acc = accounts_[account];
  if (Count(acc, limits_.accountBlockAfter, now)) {
    LogBlock(true, account, acc, now);
    ++revision_;
  }
}

void TLoginGuard::Succeeded(const QString& source) {
  std::lock_guard lock(mutex_);
  sources_.erase(source);
}

void TLoginGuard::LogBlock(bool account, const QString& who, const Entry& e, int64_t now) const {
  // Rounds up to whole minutes: 600000 ms gives 10, and 600001 gives 11.
  const int64_t minutes = (e.blockedUntilMs - now + 59'999) / 60'000;
  DebugLog.Write(account ? QStringLiteral("远程登录: 帐号%1密码错误次数过多, 曾经失败的地址暂时封锁%2分钟").arg(who).arg(minutes)
                         : QStringLiteral("远程登录: %1密码错误次数过多, 暂时封锁%2分钟").arg(who).arg(minutes));
}

bool TLoginGuard::Stale(const Entry& e, int64_t now) const {
  // The forget period starts at the later of the last failure and the block's end, so an expired
  // block is remembered for forgetMs more.
  return !Blocked(e, now) && now - std::max(e.lastFailureMs, e.blockedUntilMs) > limits_.forgetMs;
}

void TLoginGuard::Forget(Table& table, const QString& key, int64_t now) {
  const auto it = table.find(key);
  if (it != table.end() && Stale(it->second, now)) table.erase(it);
}

// A full table forgets what is old first; if every source is blocked, the block that ends
// first goes.
void TLoginGuard::MakeRoom(int64_t now) {
  if (sources_.size() < limits_.maxSources) return;
  std::erase_if(sources_, [&](const auto& entry) { return Stale(entry.second, now); });
  if (sources_.size() < limits_.maxSources) return;
  // An unblocked entry counts as weaker than a blocked one. Among unblocked entries the oldest
  // last failure goes; among blocked ones the block that ends first goes.
  const auto weaker = [&](const auto& a, const auto& b) {
    const bool blockedA = Blocked(a.second, now), blockedB = Blocked(b.second, now);
    if (blockedA != blockedB) return !blockedA;
    return blockedA ? a.second.blockedUntilMs < b.second.blockedUntilMs : a.second.lastFailureMs < b.second.lastFailureMs;
  };
  sources_.erase(std::min_element(sources_.begin(), sources_.end(), weaker));
}

std::vector<TBlockRow> TLoginGuard::Blocks() const {
  std::lock_guard lock(mutex_);
  const int64_t now = ms_();
  std::vector<TBlockRow> rows;
  // Sources are collected first and accounts second, but the sort below orders all rows by
  // `since`, then by name.
  for (const bool account : {false, true})
    for (const auto& [who, e] : account ? accounts_ : sources_)
      if (Blocked(e, now)) rows.push_back({account, who, e.since, e.until, e.lastFailure});
  std::sort(rows.begin(), rows.end(),
            [](const TBlockRow& a, const TBlockRow& b) { return std::tie(a.since, a.who) < std::tie(b.since, b.who); });
  return rows;
}

bool TLoginGuard::Unblock(bool account, const QString& who) {
  std::lock_guard lock(mutex_);
  Table& table = account ? accounts_ : sources_;
  const auto it = table.find(who);
  if (it == table.end() || !Blocked(it->second, ms_())) return false;
  // The whole entry is erased, so the failures that led to the block are forgotten with it.
  table.erase(it);
  DebugLog.Write(QStringLiteral("远程登录: 解除封锁") + who);
  ++revision_;
  return true;
}

}  // namespace vigil::remote
