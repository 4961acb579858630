// One remote viewing session as the window sees it, without widgets: find the station (by
// account name at the account service, by NAT ID, or by TCP address), log in, pass the
// frames on, and connect again by itself when the link drops. Every step runs on the event
// loop or on the account service's worker thread; nothing here blocks the caller.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

#include "remote/ServiceQueue.h"
#include "viewer/HeadlessViewer.h"

namespace vigil::viewer {

enum class TConnectMode { Account, NatId, Tcp };

struct TConnectTarget {
  TConnectMode mode = TConnectMode::Account;
  QString account;          // Account: the station's account name at the account service
  QString accountPassword;  // Account: that account's password at the service
  QString serviceUrl;       // Account: the account service's address; empty: the built-in one
  QString hub = QStringLiteral("127.0.0.1");  // Account, NatId: the traversal server
  QString natId;            // NatId
  QString tcpHost;          // Tcp
  quint16 tcpPort = 9000;
  QString user;
  QString password;         // remote access password (over TCP: the account password)
  std::vector<int> cameras = {1, 2, 3, 4};
};

// The client type the viewer gives at the account service (the station gives "0").
inline constexpr const char* kViewerClientType = "1";

// What the account service said about an account, or why it said nothing.
struct TLookupResult {
  enum Kind { Found, ServiceFailed, AccountRefused, StationOffline } kind = ServiceFailed;
  QString natId;    // Found
  QString message;  // otherwise: a Chinese sentence for the user
};

// The blocking lookup (ClientLogin, then GetNatID with the user number); runs on a worker.
TLookupResult LookUpAccount(const QString& serviceUrl, const QString& account, const QString& accountPassword,
                            TransferCancel* cancel);

enum class TSessionState {
  Idle,         // not connected, not trying
  LookingUp,    // asking the account service
  Connecting,   // reaching the station and logging in
  Watching,     // logged in
  WaitingRetry, // the link failed or dropped; the next try is timed
  Refused,      // the login or account was refused: no retry until the user connects again
};

class TViewerSession : public QObject {
  Q_OBJECT
 public:
  TViewerSession();
  ~TViewerSession() override;

  void Connect(const TConnectTarget& target);
  void Disconnect();
  // The cameras asked of the station; frames of other cameras are not passed on.
  void SetCameras(const std::vector<int>& cameras);

  TSessionState State() const { return state_; }
  const TConnectTarget& Target() const { return target_; }
  bool HasVideo() const { return hasVideo_; }
  int Logins() const { return logins_; }

  // First and longest pause before an automatic retry (milliseconds).
  int firstRetryMs = 1'000;
  int maxRetryMs = 15'000;
  int hubTimeoutMs = 10'000;  // how long the traversal server may take to answer
  int answerTimeoutMs = 15'000;  // how long the station may take to answer the login

 signals:
  // `text`: a Chinese sentence for the status line.
  void stateChanged(vigil::viewer::TSessionState state, const QString& text);
  // A failure the user must act on (wrong password, unknown account): shown in a message box.
  void refused(const QString& message);
  void frame(const vigil::viewer::TFrameEvent& frame);

 private:
  void Attempt();
  void LookedUp(int attempt, const TLookupResult& result);
  void StartClient(const QString& natId);
  void ClientFinished(TOutcome outcome, const QString& detail);
  void Retry(const QString& why);
  void Refuse(const QString& message);
  void SetState(TSessionState state, const QString& text);
  void DropClient();
  QString Where() const;

  TConnectTarget target_;
  TSessionState state_ = TSessionState::Idle;
  std::unique_ptr<TViewerClient> client_;
  std::vector<std::unique_ptr<TViewerClient>> dropped_;  // freed on the next loop turn
  QString natId_;
  QTimer retry_;
  int retryMs_ = 0;
  int attempt_ = 0;  // results of earlier attempts are ignored
  int logins_ = 0;
  bool hasVideo_ = false;
  // Last: joined first, so no worker result is posted to a half-destroyed session.
  std::unique_ptr<remote::TServiceQueue> service_;
};

}  // namespace vigil::viewer
