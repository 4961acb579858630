/*
 * Turns one SOAP request into a status and an XML body. Handle parses the request and checks its
 * SOAPAction, then Dispatch picks the operation; all account state lives in AccountStore, which
 * every call reads or writes. Logins go through Blocked and CountFailure, which share a
 * per-address failure table under m_failuresMutex, while fault log lines and GetNatID calls go
 * through SourceLimiter instances under m_limitMutex. Except HelloWorld, ClientLogin, GetADs and
 * GetNatID, every operation needs a session that a successful Login recorded for the caller's
 * address; FreeNatID needs one only for a known ID.
 */
#include "hub/AccountService.h"

#include <algorithm>
#include <fstream>

#include <QByteArrayView>
#include <QStringDecoder>

namespace vigil::hub {
namespace {

// Trims spaces and tabs first, then strips one pair of surrounding double quotes. For example, `
// "ns/Op" ` becomes `ns/Op`, but spaces inside the quotes are kept.
std::string_view Unquoted(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// A refused login is six fields: "0", the failure code, then four zeros, the same shape as a
// successful answer.
std::vector<std::string> LoginFailed(int code) { return {"0", std::to_string(code), "0", "0", "0", "0"}; }

// Names and texts from callers go into log lines: printable and short.
std::string Printable(const std::string& s) {
  std::string out;
  // Cuts to 64 bytes before the mapping, so a long name yields at most 64 characters, with control
  // bytes and DEL shown as '?'.
  for (char c : s.substr(0, 64)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  return out;
}

}  // namespace

// A getNatIdPerAddress of 0 becomes UINT32_MAX in the limiter's first argument, which the options
// describe as no limit.
AccountService::AccountService(AccountStore& store, const LoginDirectory* directory, ServiceOptions options,
                               LogLine log)
    : m_store(store),
      m_directory(directory),
      m_options(std::move(options)),
      m_log(std::move(log)),
      m_getNatIds(m_options.getNatIdPerAddress ? m_options.getNatIdPerAddress : UINT32_MAX, UINT32_MAX, 10000) {}

// The address is reduced to a 32-bit hash and the time to steady-clock milliseconds. Both limiters
// share one mutex, so calls from several request threads are serialised here.
bool AccountService::Allow(SourceLimiter& limiter, const std::string& address) {
  std::lock_guard lock(m_limitMutex);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return limiter.Allow(static_cast<uint32_t>(std::hash<std::string>()(address)), static_cast<zellnet::Tick>(ms.count()));
}

AccountService::Reply AccountService::Fault(bool client, const std::string& why, const std::string& address) {
  // The fault is returned whether or not its log line is let through, so a flood of bad requests
  // still gets answers without flooding the log.
  if (Allow(m_logLines, address)) m_log("soap fault to " + address + ": " + why);
  return {500, BuildFault(client, why)};
}

AccountService::Reply AccountService::Handle(std::string_view body, std::string_view soapAction,
                                             const std::string& address) {
  SoapParseResult parsed = ParseSoapRequest(body);
  if (!parsed.request) return Fault(true, parsed.error, address);
  const std::string expected = std::string(kServiceNamespace) + parsed.request->operation->name;
  // The SOAPAction must equal the namespace followed by the parsed operation name, so a body for
  // one operation cannot be sent under another action.
  if (Unquoted(soapAction) != expected) return Fault(true, "the SOAPAction does not name the operation", address);
  try {
    return Dispatch(*parsed.request, address);
  } catch (const std::exception& e) {
    // Any exception from the store or the builders becomes a server-side fault (client=false)
    // instead of leaving the request thread.
    return Fault(false, std::string("the service failed: ") + e.what(), address);
  }
}

AccountService::Reply AccountService::Dispatch(const SoapRequest& request, const std::string& address) {
  const SoapOperation& op = *request.operation;
  const std::string name = op.name;
  if (name == "HelloWorld") return {200, BuildAnswer(op, std::string("Hello World"))};
  if (name == "ClientLogin")
    return {200, BuildAnswer(op, Login(request.Text("UserName"), request.Text("PassWord"), address))};
  if (name == "GetADs") return {200, BuildAnswer(op, Ads())};
  if (name == "GetNatID") {
    if (!Allow(m_getNatIds, address)) return Fault(true, "too many GetNatID calls from this address, try again", address);
    // Without a directory every ID counts as alive, so TakeNatId drops none of them.
    const auto alive = [this](const std::string& id) { return !m_directory || m_directory->Has(id); };
    return {200, BuildAnswer(op, m_store.TakeNatId(request.Integer("UserID"), alive))};
  }
  if (name == "FreeNatID") {
    const std::string natId = request.Text("Nat_ID");
    const std::optional<int64_t> owner = m_store.NatIdOwner(natId);
    // An unknown ID answers 0 without any session check; a known ID can be freed only from an
    // address where its owner has a live session.
    if (owner && !m_store.HasSession(*owner, address))
      return Fault(true, "the NAT ID's account is not logged in from this address", address);
    return {200, BuildAnswer(op, std::to_string(owner ? m_store.FreeNatId(natId) : 0))};
  }

  // The rest change an account's state: only from where it logged in.
  const int64_t userId = request.Integer("UserID");
  if (!m_store.HasSession(userId, address))
    return Fault(true, "user " + std::to_string(userId) + " is not logged in from this address", address);
  if (name == "AddNatID") {
    const std::string natId = request.Text("Nat_ID");
    const bool here = m_directory && m_directory->Has(natId);
    // An empty ID is refused without touching the store, but it is still logged as refused.
    const int added = natId.empty() ? 0 : m_store.AddNatId(userId, natId, here);
    m_log("user " + std::to_string(userId) + " at " + address + " registered NAT ID " + Printable(natId) +
          (added ? "" : ": refused"));
    return {200, BuildAnswer(op, std::to_string(added))};
  }
  if (name == "ClearALLNatID") {
    m_store.ClearNatIds(userId);
  } else if (name == "ClientContinue") {
    // One periodic report counts for at most 1440 minutes, a day; negative values count as 0.
    m_store.AddOnlineMinutes(userId, std::clamp(request.Integer("Interval"), 0, 1440));
  } else if (name == "ClientClosed") {
    // The bound is 100 * 366 * 1440 = 52,704,000 minutes, which still fits in an int.
    m_store.CloseSession(userId, std::clamp(request.Integer("OnLineMinutes"), 0, 100 * 366 * 1440));
    m_log("user " + std::to_string(userId) + " at " + address + " closed");
  }
  // SMSwarning and ClientConnection are accepted and have no effect here.
  return {200, BuildAnswer(op)};
}

std::vector<std::string> AccountService::Login(const std::string& name, const std::string& password,
                                               const std::string& address) {
  const auto refuse = [&](int code, const char* why) {
    // Every refusal made through this lambda counts toward blocking the address; the blocked
    // answer below skips it, so it neither counts again nor logs again.
    if (code != kTooManyFailures) CountFailure(address);
    m_log("login of \"" + Printable(name) + "\" from " + address + " refused (" + std::to_string(code) + "): " + why);
    return LoginFailed(code);
  };
  // Checks run in this order: blocked address, unknown name, disabled account, empty password,
  // then the hash check. A blocked address therefore learns nothing about the name it tried.
  if (Blocked(address)) return LoginFailed(kTooManyFailures);  // logged once, when the address was blocked
  const std::optional<Account> account = m_store.FindByName(name);
  if (!account) return refuse(kNoSuchUser, "no such user");
  if (account->disabled) return refuse(kDisabled, "account disabled");
  if (password.empty()) return refuse(kPasswordRequired, "empty password");
  // A name, password and hash triple already remembered skips VerifyPassword. Only a triple that
  // has just passed verification is remembered.
  if (!m_verified.Known(name, password, account->passwordHash)) {
    if (!VerifyPassword(account->passwordHash, password)) return refuse(kWrongPassword, "wrong password");
    m_verified.Remember(name, password, account->passwordHash);
  }
  m_store.RecordLogin(account->userId, address);
  m_log("login of \"" + Printable(name) + "\" (user " + std::to_string(account->userId) + ") from " + address);
  // Fields: success flag, user ID, member mode, a constant "1", paid flag, and minutes per use.
  return {"1", std::to_string(account->userId), std::to_string(account->memberMode), "1", account->paid ? "1" : "0",
          std::to_string(account->minutesPerUse)};
}

bool AccountService::Blocked(const std::string& address) {
  std::lock_guard lock(m_failuresMutex);
  auto it = m_failures.find(address);
  if (it == m_failures.end()) return false;
  // The window is measured from the first failure, because later failures do not move `since`.
  // Once it has passed, the entry is erased and the address starts again from zero.
  if (std::chrono::steady_clock::now() - it->second.since > m_options.failureWindow) {
    m_failures.erase(it);
    return false;
  }
  // With failuresAllowed 10, the tenth failure blocks the address until failureWindow after its
  // first failure.
  return it->second.count >= m_options.failuresAllowed;
}

void AccountService::CountFailure(const std::string& address) {
  std::lock_guard lock(m_failuresMutex);
  const auto now = std::chrono::steady_clock::now();
  auto it = m_failures.find(address);
  if (it == m_failures.end()) {
    // The eviction scans the whole table, so its cost grows linearly with failureTable, which is
    // 10000 by default.
    if (m_failures.size() >= m_options.failureTable) {
      // Full: forget the address whose window started first.
      auto oldest = std::min_element(m_failures.begin(), m_failures.end(),
                                     [](const auto& a, const auto& b) { return a.second.since < b.second.since; });
      m_failures.erase(oldest);
    }
    it = m_failures.emplace(address, Failures{0, now}).first;
  }
  // The log line is written only when the count reaches exactly failuresAllowed, which is once per
  // window.
  if (++it->second.count == m_options.failuresAllowed)
    m_log("logins from " + address + " refused for a while: " + std::to_string(it->second.count) + " failures");
}

std::vector<std::string> AccountService::Ads() {
  std::vector<std::string> ads;
  if (m_options.adsFile.empty()) return ads;
  // The file is read again on every GetADs, so edits take effect at once. A missing file fails the
  // first getline and yields an empty list.
  std::ifstream in(m_options.adsFile);
  std::string line;
  while (ads.size() < m_options.maxAds && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines, lines starting with '#' and lines without a '|' separator are skipped.
    if (line.empty() || line.front() == '#' || line.find('|') == std::string::npos) continue;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8.decode(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
    // Lines that are not valid UTF-8 are skipped; the decoder is used only as a check.
    if (utf8.hasError()) continue;
    // Each advertisement is cut to its first 1024 bytes.
    ads.push_back(line.substr(0, 1024));
  }
  return ads;
}

}  // namespace vigil::hub
