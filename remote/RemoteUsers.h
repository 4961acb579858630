// Who may watch the station and who is watching: the configured account (UserList), the
// black list (BlackUserList) and the logged-in viewers of both transports (OnlineUserList),
// all under one mutex, since TCP logins, NAT messages, the frame sender and the UI thread
// use them at once.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "remote/LoginGuard.h"
#include "remote/SessionProtocol.h"
#include "settings/Options.h"

namespace vigil::remote {

struct TUserOnLine;

// A NAT channel as the session protocol sees it (TNatNet, or a test's stand-in). `User` is
// read and written only under the users' mutex.
class TNatLink {
 public:
  virtual ~TNatLink() = default;
  // True when the library took the message.
  virtual bool SendData(const void* pBuf, int nLen, uint8_t nType) = 0;
  // Ends the peer link (the channel stays logged in for the next viewer); UI thread, never
  // under the users' mutex.
  virtual void EndLink() {}
  // The peer's address while a link is up (dotted), or empty when it cannot be told.
  virtual QString PeerAddress() { return {}; }
  QString NatID;
  TUserOnLine* User = nullptr;  // the viewer carried; never owned
};

struct TUserOnLine {
  std::string User;  // GBK bytes as the viewer sent them
  QString PeerIP;    // TCP viewers only
  int PeerPort = 0;
  std::string Cameras;
  TDateTime LoginTime = 0;
  TDateTime LastTime = 0;
  uint64_t Connection = 0;     // id of a TCP viewer's connection; 0 for NAT viewers
  TNatLink* Channel = nullptr;  // the channel of a NAT viewer
};

// A copy of one record, for lists shown to the user.
struct TOnlineRow {
  QString User;
  QString PeerIP;
  int PeerPort = 0;
  QString Cameras;
  TDateTime LoginTime = 0;
  TDateTime LastTime = 0;
  bool Nat = false;
};

// What the dialog must close after taking a viewer out: the TCP connection (0: none) or the
// NAT channel whose link to end (null: none). The channel pointer is good only on the UI
// thread, until control returns to the event loop.
struct TDropped {
  uint64_t Connection = 0;
  TNatLink* Channel = nullptr;
};

class TRemoteUsers {
 public:
  TRemoteUsers(TUserList& users, TBlackUserList& black, std::shared_ptr<const Clock> clock,
               TLoginLimits limits = {});
  ~TRemoteUsers();
  TRemoteUsers(const TRemoteUsers&) = delete;
  TRemoteUsers& operator=(const TRemoteUsers&) = delete;

  // --- TCP transport ---
  // The login test (it also drops an older record of the same name).
  bool CheckTcpLogin(const std::string& user, const std::string& password, const QString& address);
  // Whether the login guard lets this login be checked now (see TLoginGuard).
  TAdmission AdmitTcpLogin(const TLoginRequest& request, const QString& address);
  // The test and, when it passes, the new record, in one step: two logins at once from one
  // address can never both get in. A wrong name or password counts against the address and
  // (for a configured name) the account.
  bool TcpLogin(const TLoginRequest& request, const QString& address, int port, uint64_t connection);
  void TcpHello(const QString& address);
  void TcpQuit(const QString& address);

  // --- NAT transport ---
  // Over NAT every guess is at the one remote access password: failures count against this
  // account whatever name comes with them.
  static QString NatAccount() { return QStringLiteral("远程访问密码"); }
  bool CheckNatLogin(const std::string& password, bool liveBroadcast);
  void NatLogin(TNatLink& channel, const TLoginRequest& request);
  void NatHello(TNatLink& channel);
  void NatQuit(TNatLink& channel);
  // Whether the channel carries a logged-in viewer.
  bool Carries(const TNatLink& channel) const;
  // Drops the viewer of the first channel whose NatID is `natId`; the dropped user's name, or
  // nothing.
  std::optional<QString> DeleteNatUser(const QString& natId, const std::vector<TNatLink*>& channels);
  // Forgets every record (the channels' User first).
  void ClearOnlineUsers();

  // --- frame sender ---
  bool AnyWants(int camera) const;
  // Calls `send` for every NAT viewer that asked for `camera`, in list order, under the lock.
  void ForEachNatViewer(int camera, const std::function<void(TNatLink&)>& send) const;

  // --- settings dialog (UI thread) ---
  // Each on the first record named `user`: takes it out (a NAT channel's User cleared first)
  // and answers the link to close.
  TDropped ForceDisconnect(const QString& user);
  TDropped BlackList(const QString& user);  // also appends to the black list
  bool Unlock(const QString& user);
  bool IsBlackListed(const std::string& user) const;
  // False (nothing changed) when the network password is empty.
  bool SetAccount(const QString& user, const QString& pswd, const QString& monitorPswd);

  TLoginGuard& Guard() { return guard_; }

  std::vector<TOnlineRow> OnlineRows() const;
  size_t OnlineCount() const;
  // Grows with every change of the viewers or their times, so a view can tell when to show
  // the list again without a call from the threads that change it.
  uint64_t Revision() const { return revision_.load(); }

 private:
  enum class TTcpCheck { Ok, WrongPassword, Refused };
  TTcpCheck CheckTcpLoginLocked(const std::string& user, const std::string& password, const QString& address);
  void EraseLocked(size_t index);
  size_t FindByName(const QString& user) const;

  mutable std::mutex mutex_;
  TUserList& users_;
  TBlackUserList& black_;
  std::shared_ptr<const Clock> clock_;
  std::vector<std::unique_ptr<TUserOnLine>> online_;
  std::atomic<uint64_t> revision_{0};
  TLoginGuard guard_;
};

}  // namespace vigil::remote
