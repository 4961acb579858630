// The network part of the station: the account service login, the advertisement list, the
// NAT channels, and the reconnect timer that restarts them when they seem broken or a set
// period has passed. Runs on the UI thread; every service call goes through a queue on its
// own thread, so the window never waits for the service.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/DateTime.h"
#include "platform/HttpClient.h"
#include "remote/AccountLogin.h"
#include "remote/NatNet.h"
#include "remote/NatSession.h"
#include "remote/RemoteUsers.h"
#include "remote/ServiceQueue.h"

namespace vigil::remote {

struct TNetworkHooks {
  std::function<bool()> monitoring;                         // monitoring runs now
  std::function<void(const QString& text)> loginFailed;     // "登录失败:" + text, for the user
  std::function<void(const QString& caption, const QString& link)> showAd;
};

// Most NAT channels made, whatever "MaxSession" says: each holds a library instance with a
// 6.4 MB receive ring.
inline constexpr int kMaxNatChannels = 32;

class TNetwork : public QObject {
  Q_OBJECT
 public:
  TNetwork(std::shared_ptr<TRemoteUsers> users, std::shared_ptr<const Clock> clock, TNetworkHooks hooks,
           HttpLimits limits = {}, QObject* parent = nullptr);
  ~TNetwork() override;

  void InitNetData();
  void InitNetWork();
  void FiniNetWork();
  void ReConnectNetWork();
  void ReConnectTimerTimer();
  bool CheckNatServer();
  void ADTimerTimer();
  void SendMyIP();
  // Switches the reconnect timer on with "NetCheckTime" seconds (never with 0 or less).
  void StartReconnectTimer();

  // --- state ---
  std::optional<TWebUserInfo> WebUserInfo;
  std::optional<QString> ServiceProxy;  // the service address while the proxy exists
  QStringList Ads;
  TDateTime LoginTime = 0;
  TDateTime NetStartTime = 0;
  int ContinueTicks = 0;
  int AdIndex = 0;
  std::optional<std::vector<std::unique_ptr<TNatNet>>> NatChannels;
  QTimer ReConnectTimer;
  QTimer ADTimer;

  std::vector<TNatLink*> Links() const;
  TRemoteUsers& Users() { return *users_; }
  // The account is logged in and the service is there (ClientConnection may be called).
  bool ServiceUp() const { return ServiceProxy && WebUserInfo && !WebUserInfo->UserID.isEmpty(); }
  // A login is on its way to the service (no restart meanwhile).
  bool Starting() const { return starting_; }
  // Waits until the service calls queued so far have run and their outcomes are applied
  // (tests).
  void WaitForService();

 signals:
  // Each one after the outcome was applied on the UI thread (tests wait for them).
  void LoginFinished(bool ok);
  void ChannelLoggedIn(const QString& natId);
  void ServiceCallDone(const QString& operation, bool ok);

 private:
  void LoginAccount();
  void LoginAnswered(int generation, bool threw, const QString& error, const std::vector<QString>& answer,
                     const QString& clearError);
  void MakeChannels();
  // Forgets the channels' sessions, then the channels.
  void DropChannels();
  void NatLogin(const QString& natId);
  void NatDisconnected(const QString& natId);
  void ClientConnection();
  // Posts `apply` to the UI thread from a service job.
  void OnUi(std::function<void()> apply);

  std::shared_ptr<TRemoteUsers> users_;
  std::shared_ptr<const Clock> clock_;
  TNetworkHooks hooks_;
  HttpLimits limits_;
  std::unique_ptr<TNatSessions> sessions_;
  std::unique_ptr<TServiceQueue> queue_;
  int generation_ = 0;
  bool starting_ = false;
};

}  // namespace vigil::remote
