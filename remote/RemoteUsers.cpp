/*
 * Keeps the list of logged-in viewers for both transports and checks their logins against the
 * configured accounts and the black list, consulting and informing the login guard for TCP logins.
 * Names and passwords are compared as GBK bytes. A NAT record and its channel point at each other
 * (the record's Channel, the channel's User). Single removals go through EraseLocked, which clears
 * the channel's pointer with them, and ClearOnlineUsers clears those pointers itself. Each change
 * bumps revision_, and the methods ending in Locked, like FindByName, expect the mutex already
 * held.
 */
#include "remote/RemoteUsers.h"

#include "platform/Gbk.h"

namespace vigil::remote {

// clock_ is declared before guard_, so it copies the parameter before guard_ moves it away.
TRemoteUsers::TRemoteUsers(TUserList& users, TBlackUserList& black, std::shared_ptr<const Clock> clock,
                           TLoginLimits limits)
    : users_(users), black_(black), clock_(clock), guard_(std::move(clock), limits) {}

// The records go without touching their channels, which may be gone already; whoever owns
// live channels clears the list first (the network stop does).
TRemoteUsers::~TRemoteUsers() = default;

TRemoteUsers::TTcpCheck TRemoteUsers::CheckTcpLoginLocked(const std::string& user, const std::string& password,
                                                          const QString& address) {
  // A name with a matching password anywhere in the list is enough; the black list is read only
  // after this, so a wrong password is reported before a refusal.
  bool known = false;
  for (const auto& u : users_)
    if (toGbk(u->User) == user && toGbk(u->Pswd) == password) known = true;
  if (!known) return TTcpCheck::WrongPassword;
  for (const auto& b : black_)
    if (toGbk(b->User) == user) return TTcpCheck::Refused;
  // A new login under the same name takes the old one's place.
  for (size_t i = 0; i < online_.size(); ++i)
    if (online_[i]->User == user) {
      // The older record is dropped even when the address check below then refuses this login.
      EraseLocked(i);
      break;
    }
  // One record per TCP address: a second viewer from an address already online is refused.
  for (const auto& r : online_)
    if (r->PeerIP == address) return TTcpCheck::Refused;
  return TTcpCheck::Ok;
}

bool TRemoteUsers::CheckTcpLogin(const std::string& user, const std::string& password, const QString& address) {
  std::lock_guard lock(mutex_);
  return CheckTcpLoginLocked(user, password, address) == TTcpCheck::Ok;
}

namespace {

// The account a TCP login counts against: a configured user name, else none (names an
// attacker makes up must not fill a table).
QString TcpAccount(const TUserList& users, const std::string& user) {
  for (const auto& u : users)
    if (toGbk(u->User) == user) return u->User;
  return {};
}

}  // namespace

TAdmission TRemoteUsers::AdmitTcpLogin(const TLoginRequest& request, const QString& address) {
  QString account;
  {
    std::lock_guard lock(mutex_);
    // An unknown name gives an empty account, so only the address counts for it; the guard is
    // called after the mutex is released.
    account = TcpAccount(users_, request.user);
  }
  return guard_.Admit(LoginSource(QHostAddress(address)), account);
}

bool TRemoteUsers::TcpLogin(const TLoginRequest& request, const QString& address, int port, uint64_t connection) {
  std::lock_guard lock(mutex_);
  const QString source = LoginSource(QHostAddress(address));
  // Check and insert share one lock. Only a wrong password counts as a failure; a refusal (black
  // list or busy address) counts neither way.
  switch (CheckTcpLoginLocked(request.user, request.password, address)) {
    case TTcpCheck::WrongPassword: guard_.Failed(source, TcpAccount(users_, request.user)); return false;
    case TTcpCheck::Refused: return false;
    case TTcpCheck::Ok: guard_.Succeeded(source); break;
  }
  auto r = std::make_unique<TUserOnLine>();
  r->User = request.user;
  r->PeerIP = address;
  r->PeerPort = port;
  r->LoginTime = r->LastTime = clock_->Now();
  r->Cameras = request.cameras;
  r->Connection = connection;
  online_.push_back(std::move(r));
  ++revision_;
  return true;
}

void TRemoteUsers::TcpHello(const QString& address) {
  std::lock_guard lock(mutex_);
  // Updates only the first record with that address; CheckTcpLoginLocked keeps TCP addresses
  // unique.
  for (auto& r : online_)
    if (r->PeerIP == address) {
      r->LastTime = clock_->Now();
      ++revision_;
      return;
    }
}

void TRemoteUsers::TcpQuit(const QString& address) {
  std::lock_guard lock(mutex_);
  // NAT records are skipped, so a TCP quit never ends a channel's viewer.
  for (size_t i = 0; i < online_.size(); ++i)
    if (!online_[i]->Channel && online_[i]->PeerIP == address) {
      EraseLocked(i);
      return;
    }
}

bool TRemoteUsers::CheckNatLogin(const std::string& password, bool liveBroadcast) {
  // A live broadcast admits any password without reading the list; otherwise any user's monitor
  // password matches.
  if (liveBroadcast) return true;
  std::lock_guard lock(mutex_);
  for (const auto& u : users_)
    if (toGbk(u->MonitorPswd) == password) return true;
  return false;
}

void TRemoteUsers::NatLogin(TNatLink& channel, const TLoginRequest& request) {
  // No password is checked here; callers test CheckNatLogin first.
  std::lock_guard lock(mutex_);
  auto r = std::make_unique<TUserOnLine>();
  r->User = request.user;
  r->LoginTime = r->LastTime = clock_->Now();
  r->Cameras = request.cameras;
  r->Channel = &channel;
  // A second login on the same channel replaces the first viewer: the old record would
  // otherwise stay in the list with a channel that no longer points to it.
  if (channel.User)
    for (size_t i = 0; i < online_.size(); ++i)
      if (online_[i].get() == channel.User) {
        EraseLocked(i);
        break;
      }
  channel.User = r.get();
  online_.push_back(std::move(r));
  ++revision_;
}

void TRemoteUsers::NatHello(TNatLink& channel) {
  std::lock_guard lock(mutex_);
  if (!channel.User) return;
  channel.User->LastTime = clock_->Now();
  ++revision_;
}

void TRemoteUsers::NatQuit(TNatLink& channel) {
  std::lock_guard lock(mutex_);
  if (!channel.User) return;
  for (size_t i = 0; i < online_.size(); ++i)
    if (online_[i].get() == channel.User) {
      EraseLocked(i);
      return;
    }
  // Reached only when the record is not in the list: just the channel's pointer is cleared.
  channel.User = nullptr;
}

bool TRemoteUsers::Carries(const TNatLink& channel) const {
  std::lock_guard lock(mutex_);
  // Read under the lock because User is written only under it.
  return channel.User != nullptr;
}

std::optional<QString> TRemoteUsers::DeleteNatUser(const QString& natId, const std::vector<TNatLink*>& channels) {
  std::lock_guard lock(mutex_);
  for (TNatLink* c : channels) {
    // Null entries and other IDs are skipped; only the first channel with the ID is handled, even
    // when it carries no viewer.
    if (!c || c->NatID != natId) continue;
    if (!c->User) return std::nullopt;
    for (size_t i = 0; i < online_.size(); ++i)
      if (online_[i].get() == c->User) {
        QString name = fromGbk(online_[i]->User);
        EraseLocked(i);
        return name;
      }
    c->User = nullptr;
    return std::nullopt;
  }
  return std::nullopt;
}

void TRemoteUsers::ClearOnlineUsers() {
  std::lock_guard lock(mutex_);
  // Only back pointers that still name this record are cleared, before the records are destroyed.
  for (auto& r : online_)
    if (r->Channel && r->Channel->User == r.get()) r->Channel->User = nullptr;
  online_.clear();
  ++revision_;
}

// Every removal clears the channel's back pointer first, so a channel never names a
// discarded record.
void TRemoteUsers::EraseLocked(size_t index) {
  TUserOnLine* r = online_[index].get();
  if (r->Channel && r->Channel->User == r) r->Channel->User = nullptr;
  // Later indices shift after the erase, so each caller stops its loop right after this call.
  online_.erase(online_.begin() + static_cast<std::ptrdiff_t>(index));
  ++revision_;
}

bool TRemoteUsers::AnyWants(int camera) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : online_)
    if (WantsCamera(r->Cameras, camera)) return true;
  return false;
}

void TRemoteUsers::ForEachNatViewer(int camera, const std::function<void(TNatLink&)>& send) const {
  // `send` runs under this non-recursive mutex, so it must not call back into this object.
  std::lock_guard lock(mutex_);
  for (const auto& r : online_)
    if (r->Channel && WantsCamera(r->Cameras, camera)) send(*r->Channel);
}

size_t TRemoteUsers::FindByName(const QString& user) const {
  // Called with the mutex held; returns online_.size() when no record has the name.
  const std::string name = toGbk(user);
  for (size_t i = 0; i < online_.size(); ++i)
    if (online_[i]->User == name) return i;
  return online_.size();
}

TDropped TRemoteUsers::ForceDisconnect(const QString& user) {
  std::lock_guard lock(mutex_);
  const size_t i = FindByName(user);
  if (i == online_.size()) return {};
  // Taken before the erase, which destroys the record.
  const TDropped dropped{online_[i]->Connection, online_[i]->Channel};
  EraseLocked(i);
  return dropped;
}

TDropped TRemoteUsers::BlackList(const QString& user) {
  std::lock_guard lock(mutex_);
  const size_t i = FindByName(user);
  if (i == online_.size()) return {};
  auto entry = std::make_unique<TBlackList>();
  entry->User = fromGbk(online_[i]->User);
  entry->LockTime = clock_->Now();
  // The entry keeps the viewer's last activity time next to the lock time.
  entry->LastTime = online_[i]->LastTime;
  black_.push_back(std::move(entry));
  const TDropped dropped{online_[i]->Connection, online_[i]->Channel};
  EraseLocked(i);
  return dropped;
}

bool TRemoteUsers::Unlock(const QString& user) {
  std::lock_guard lock(mutex_);
  // Exact match on the stored name; only the first matching entry goes.
  for (auto it = black_.begin(); it != black_.end(); ++it)
    if ((*it)->User == user) {
      black_.erase(it);
      return true;
    }
  return false;
}

bool TRemoteUsers::IsBlackListed(const std::string& user) const {
  std::lock_guard lock(mutex_);
  for (const auto& b : black_)
    if (toGbk(b->User) == user) return true;
  return false;
}

bool TRemoteUsers::SetAccount(const QString& user, const QString& pswd, const QString& monitorPswd) {
  if (pswd.isEmpty()) return false;
  std::lock_guard lock(mutex_);
  // Only the first configured user is written, created when the list is empty.
  if (users_.empty()) users_.push_back(std::make_unique<TUserInfo>());
  users_.front()->User = user;
  users_.front()->Pswd = pswd;
  users_.front()->MonitorPswd = monitorPswd;
  return true;
}

std::vector<TOnlineRow> TRemoteUsers::OnlineRows() const {
  std::lock_guard lock(mutex_);
  // Copies, so callers read them without the lock; Nat marks records with a channel.
  std::vector<TOnlineRow> rows;
  for (const auto& r : online_)
    rows.push_back({fromGbk(r->User), r->PeerIP, r->PeerPort, fromGbk(r->Cameras), r->LoginTime, r->LastTime,
                    r->Channel != nullptr});
  return rows;
}

size_t TRemoteUsers::OnlineCount() const {
  std::lock_guard lock(mutex_);
  return online_.size();
}

}  // namespace vigil::remote
