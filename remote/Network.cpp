/*
 * Runs the station's link to the remote service: logs an account in through the web service, opens
 * NAT channels up to MaxSession, keeps the account alive and reconnects on a timer, and rotates
 * ads. Every web-service call runs as a TServiceQueue task and hands its result back through OnUi,
 * a queued call on this object's thread. Results that change state carry the generation_ taken
 * when posted; InitNetData, FiniNetWork and the destructor bump it, so an answer from an earlier
 * run is dropped. The order is InitNetData, then InitNetWork, which loads ads and starts
 * LoginAccount, after which LoginAnswered builds the channels through MakeChannels; FiniNetWork
 * tears down and ReConnectNetWork runs all three.
 */
#include "remote/Network.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <cmath>

#include "platform/MailSender.h"
#include "remote/ClientService.h"
#include "remote/PublicAddress.h"
#include "settings/DebugLog.h"
#include "settings/Options.h"

namespace vigil::remote {
namespace {

const QString kTip = QStringLiteral("提示");

QString What(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

TNetwork::TNetwork(std::shared_ptr<TRemoteUsers> users, std::shared_ptr<const Clock> clock, TNetworkHooks hooks,
                   HttpLimits limits, QObject* parent)
    : QObject(parent),
      users_(std::move(users)),
      clock_(std::move(clock)),
      hooks_(std::move(hooks)),
      limits_(limits),
      queue_(std::make_unique<TServiceQueue>()) {
  connect(&ReConnectTimer, &QTimer::timeout, this, [this] { ReConnectTimerTimer(); });
  connect(&ADTimer, &QTimer::timeout, this, [this] { ADTimerTimer(); });
  // The session hooks reach back into this object: monitoring is false without a monitoring hook,
  // and live broadcast means the account's MemberMode is "2".
  TSessionHooks session;
  session.users = users_.get();
  session.monitoring = [this] { return hooks_.monitoring && hooks_.monitoring(); };
  session.liveBroadcast = [this] { return WebUserInfo && WebUserInfo->MemberMode == QLatin1String("2"); };
  session.clientConnection = [this] { ClientConnection(); };
  sessions_ = std::make_unique<TNatSessions>(std::move(session));
}

TNetwork::~TNetwork() {
  ReConnectTimer.stop();
  ADTimer.stop();
  ++generation_;  // outcomes still on their way are dropped
  // Channels are stopped and the online users cleared before the sessions and channels are
  // dropped.
  if (NatChannels)
    for (auto& c : *NatChannels) c->Stop();
  users_->ClearOnlineUsers();
  DropChannels();
  queue_.reset();  // lets the last calls (ClientClosed, ClearALLNatID) go out, bounded
}

void TNetwork::OnUi(std::function<void()> apply) {
  // With this object as context, the call runs on its thread and is discarded if the object is
  // destroyed first.
  QMetaObject::invokeMethod(this, std::move(apply), Qt::QueuedConnection);
}

// Blocks until the queue has no work, then delivers this object's posted events, so the OnUi parts
// of those calls have run on return.
void TNetwork::WaitForService() {
  queue_->WaitIdle();
  QCoreApplication::sendPostedEvents(this);
}

void TNetwork::DropChannels() {
  // Sessions are cleared before the channels they refer to are destroyed.
  sessions_->Clear();
  NatChannels.reset();
}

std::vector<TNatLink*> TNetwork::Links() const {
  // Raw pointers into the channel list, empty without channels; they stay valid only until
  // DropChannels.
  std::vector<TNatLink*> links;
  if (NatChannels)
    for (const auto& c : *NatChannels) links.push_back(c.get());
  return links;
}

void TNetwork::InitNetData() {
  DebugLog.SetPrefix(QStringLiteral("VIGILS"));
  DebugLog.Write(QStringLiteral("InitNetData begin"));
  // Bumping generation_ drops any outcome still on its way from before the reset.
  ++generation_;
  starting_ = false;
  WebUserInfo.reset();
  ServiceProxy.reset();
  DropChannels();
  Ads.clear();
  ContinueTicks = 0;
  DebugLog.Write(QStringLiteral("InitNetData end"));
}

void TNetwork::InitNetWork() {
  DebugLog.Write(QStringLiteral("InitNetWork begin"));
  NetStartTime = clock_->Now();
  DropChannels();
  WebUserInfo.reset();
  // A MaxSession of 0 or less stops here, leaving WebUserInfo empty and starting neither the ad
  // load nor the login.
  if (NetOption.MaxSession <= 0) {
    DebugLog.Write(QStringLiteral("配置参数MaxSession应该大于0，请修改配置参数重新启动！"));
    return;
  }
  // An empty record is made before the login, so LoginAnswered can decode into it.
  WebUserInfo.emplace();
  // A blank WebServiceUrl falls back to the built-in default.
  ServiceProxy = NetOption.WebServiceUrl.trimmed().isEmpty() ? QString::fromLatin1(kDefaultWebServiceUrl)
                                                              : NetOption.WebServiceUrl.trimmed();
  AdIndex = 0;
  // LoadAds
  const int generation = generation_;
  const QString url = *ServiceProxy;
  queue_->Post([this, url, generation, limits = limits_](TransferCancel& cancel) {
    std::vector<QString> ads;
    QString error;
    bool threw = false;
    try {
      ads = TClientService(url, limits, &cancel).GetADs();
    } catch (const std::exception& e) {
      threw = true;
      error = What(e);
    }
    OnUi([this, generation, ads, error, threw] {
      if (threw) {
        DebugLog.Write(QStringLiteral("调用webservice服务GetADs异常:") + error);
        TMsgTip::ShowTip(kTip, QStringLiteral("不能获取广告列表, ") + error);
      }
      emit ServiceCallDone(QStringLiteral("GetADs"), !threw);
      // The failure tip and the done signal are given even for a stale answer; only storing the
      // ads is skipped once generation_ has moved on.
      if (generation != generation_) return;
      Ads.clear();
      for (const QString& a : ads) Ads << a;
      if (Ads.isEmpty()) {
        DebugLog.Write(QStringLiteral("调用webservice服务GetADs返回nil"));
      } else {
        DebugLog.Write(QStringLiteral("AD个数: %1").arg(Ads.size()));
        // Ads rotate every 8 s, started only when at least one arrived.
        ADTimer.start(8000);
      }
    });
  });
  LoginAccount();
}

void TNetwork::LoginAccount() {
  // Only the first account is used; with no account or an empty password the user is told and
  // LoginFinished(false) sent without a service call.
  if (UserList.empty()) {
    TMsgTip::ShowTip(kTip, QStringLiteral("没有配置用户, 请到'远程连接设置->用户管理'里进行相关设置"));
    emit LoginFinished(false);
    return;
  }
  const TUserInfo& u = *UserList.front();
  if (u.Pswd.isEmpty()) {
    TMsgTip::ShowTip(kTip, QStringLiteral("用户") + u.User +
                               QStringLiteral("的密码不能为空！请到'远程连接设置->用户管理'里进行相关设置"));
    emit LoginFinished(false);
    return;
  }
  DebugLog.Write(QStringLiteral("用户[") + u.User + QStringLiteral("] pwd[") + u.Pswd + QStringLiteral("]开始登录web"));
  // An unset ClientType is sent as "0".
  const QString clientType = NetOption.ClientType.isEmpty() ? QStringLiteral("0") : NetOption.ClientType;
  DebugLog.Write(QStringLiteral("ClientType=") + clientType);
  // starting_ stays set until a current answer is handled, so CheckNatServer asks for no reconnect
  // during the login.
  starting_ = true;
  const int generation = generation_;
  queue_->Post([this, generation, url = *ServiceProxy, user = u.User, pswd = u.Pswd, clientType,
                limits = limits_](TransferCancel& cancel) {
    TClientService service(url, limits, &cancel);
    std::vector<QString> answer;
    QString error, clearError;
    bool threw = false;
    try {
      answer = service.ClientLogin(user, pswd, clientType);
    } catch (const std::exception& e) {
      threw = true;
      error = What(e);
    }
    // The account starts with no registered IDs.
    TWebUserInfo probe;
    // The answer is decoded into a throwaway record only to get UserID, so the account's IDs are
    // cleared on the worker before the UI thread decodes it for real.
    if (!threw && DecodeClientLogin(answer, probe).kind == TLoginDecision::Succeeded) {
      try {
        service.ClearALLNatID(probe.UserID);
      } catch (const std::exception& e) {
        clearError = What(e);
      }
    }
    // All results are copied into the queued call, since the worker's locals end with the task.
    OnUi([=, this] { LoginAnswered(generation, threw, error, answer, clearError); });
  });
}

void TNetwork::LoginAnswered(int generation, bool threw, const QString& error, const std::vector<QString>& answer,
                             const QString& clearError) {
  // A stale answer is dropped entirely, leaving starting_ to the newer run.
  if (generation != generation_) return;
  starting_ = false;
  // Set for every current answer, failed or not; FiniNetWork reports the minutes since then.
  LoginTime = clock_->Now();
  const TUserInfo* u = UserList.empty() ? nullptr : UserList.front().get();
  if (threw) {
    DebugLog.Write(QStringLiteral("ClientLogin异常:") + error + QStringLiteral(", UserName=") + (u ? u->User : QString()) +
                   QStringLiteral(", Pswd=") + (u ? u->Pswd : QString()) + QStringLiteral(", ClientType=") +
                   NetOption.ClientType);
    DebugLog.Write(QStringLiteral("调用webservice服务ClientLogin异常:") + error);
    TMsgTip::ShowTip(kTip, QStringLiteral("监控端未连接互联网，不能远程视频监控/直播"));
    emit LoginFinished(false);
    return;
  }
  // A call that returns no lines fails without being decoded.
  if (answer.empty()) {
    DebugLog.Write(QStringLiteral("ClientLogin返回值nil"));
    emit LoginFinished(false);
    return;
  }
  // Decodes into the live WebUserInfo; a failure text goes to the log and to the loginFailed hook
  // when one is set.
  const TLoginDecision decision = DecodeClientLogin(answer, *WebUserInfo);
  if (decision.kind != TLoginDecision::Succeeded) {
    DebugLog.Write(QStringLiteral("登录失败:") + decision.failText);
    if (hooks_.loginFailed) hooks_.loginFailed(QStringLiteral("登录失败:") + decision.failText);
    emit LoginFinished(false);
    return;
  }
  for (const QString& line : decision.debugLines) DebugLog.Write(line);
  // A failed ClearALLNatID is reported but does not stop the login.
  if (clearError.isEmpty()) {
    DebugLog.Write(QStringLiteral("ClearALLNatID"));
  } else {
    DebugLog.Write(QStringLiteral("ClearALLNatID异常:") + clearError + QStringLiteral(", UserID=") + WebUserInfo->UserID);
    TMsgTip::ShowTip(kTip, QStringLiteral("调用webservice服务ClearALLNatID异常:") + clearError);
  }
  MakeChannels();
  DebugLog.Write(QStringLiteral("InitNetWork end"));
  emit LoginFinished(true);
}

void TNetwork::MakeChannels() {
  DropChannels();
  NatChannels.emplace();
  int count = NetOption.MaxSession;
  // The channel count is MaxSession capped at kMaxNatChannels, with a log line when capped.
  if (count > kMaxNatChannels) {
    DebugLog.Write(QStringLiteral("MaxSession=%1 太大, 只建立%2个连接").arg(count).arg(kMaxNatChannels));
    count = kMaxNatChannels;
  }
  // A blank NatIP uses the default server; a set one is used untrimmed.
  const QString server = NetOption.NatIP.trimmed().isEmpty() ? QString::fromLatin1(kDefaultNatIP) : NetOption.NatIP;
  for (int i = 0; i < count; ++i) {
    auto channel = std::make_unique<TNatNet>(server);
    channel->FOnLogin = [this](const QString& id) { NatLogin(id); };
    channel->FOnReceive = [this](TNatNet& c, const unsigned char* pBuf, int nLen, uint8_t nType) {
      sessions_->Receive(c, pBuf, nLen, nType);
    };
    // A stranger's link must log in within a few seconds, or it is ended.
    channel->FOnConnected = [this, c = channel.get()](const QString&) { sessions_->LinkUp(*c); };
    // An ended link first closes its session, then frees the viewer and the NAT ID.
    channel->FOnDisConnected = [this, c = channel.get()](const QString& id) {
      sessions_->LinkEnded(*c);
      NatDisconnected(id);
    };
    NatChannels->push_back(std::move(channel));
    // Started only after it is in the list, so Links() already includes it when its callbacks run.
    NatChannels->back()->Start();
  }
}

void TNetwork::NatLogin(const QString& natId) {
  // ChannelLoggedIn is sent for every login; the NAT ID is registered with the service only when a
  // service address and account record exist.
  emit ChannelLoggedIn(natId);
  if (!ServiceProxy || !WebUserInfo) return;
  queue_->Post([this, url = *ServiceProxy, userId = WebUserInfo->UserID, natId, limits = limits_](TransferCancel& cancel) {
    try {
      const int n = TClientService(url, limits, &cancel).AddNatID(userId, natId);
      OnUi([this, natId, n] {
        DebugLog.Write(QStringLiteral("login NATServer ok, AddNatID ") + natId +
                       QStringLiteral(" to webservice return %1").arg(n));
        emit ServiceCallDone(QStringLiteral("AddNatID"), true);
      });
    } catch (const std::exception& e) {
      OnUi([this, error = What(e)] {
        DebugLog.Write(QStringLiteral("FOnLogin执行异常, ") + error);
        emit ServiceCallDone(QStringLiteral("AddNatID"), false);
      });
    }
  });
}

void TNetwork::NatDisconnected(const QString& natId) {
  // The viewer goes at once, so no frame is sent to a link that has ended; the service
  // hears of it in its turn.
  try {
    // DeleteNatUser is given the current links and returns the removed viewer's name, if any; a
    // failure is only logged.
    if (auto name = users_->DeleteNatUser(natId, Links()))
      DebugLog.Write(QStringLiteral("删除用户信息:") + *name);
  } catch (const std::exception& e) {
    DebugLog.Write(QStringLiteral("删除用户异常") + What(e));
  }
  // FreeNatID is sent only when a service address exists.
  if (!ServiceProxy) return;
  queue_->Post([this, url = *ServiceProxy, natId, limits = limits_](TransferCancel& cancel) {
    try {
      const int n = TClientService(url, limits, &cancel).FreeNatID(natId);
      OnUi([this, natId, n] {
        DebugLog.Write(QStringLiteral("FreeNatID ") + natId + QStringLiteral(" return %1").arg(n));
        emit ServiceCallDone(QStringLiteral("FreeNatID"), true);
      });
    } catch (const std::exception& e) {
      OnUi([this, error = What(e)] {
        TMsgTip::ShowTip(kTip, QStringLiteral("调用webservice服务FreeNatID异常:") + error);
        emit ServiceCallDone(QStringLiteral("FreeNatID"), false);
      });
    }
  });
}

void TNetwork::ClientConnection() {
  // Reached through the sessions' clientConnection hook; skipped without a service address or
  // account record.
  if (!ServiceProxy || !WebUserInfo) return;
  DebugLog.Write(QStringLiteral("调用ClientConnection"));
  queue_->Post([this, url = *ServiceProxy, userId = WebUserInfo->UserID, limits = limits_](TransferCancel& cancel) {
    QString error;
    try {
      TClientService(url, limits, &cancel).ClientConnection(userId);
    } catch (const std::exception& e) {
      error = What(e);
    }
    OnUi([this, error] {
      if (!error.isEmpty()) DebugLog.Write(QStringLiteral("ClientConnection异常:") + error);
      emit ServiceCallDone(QStringLiteral("ClientConnection"), error.isEmpty());
    });
  });
}

void TNetwork::FiniNetWork() {
  DebugLog.Write(QStringLiteral("FiniNetWork begin"));
  // Bumping generation_ first drops a login or keep-alive answer still on its way.
  ++generation_;
  starting_ = false;
  if (WebUserInfo && ServiceProxy) {
    const QString userId = WebUserInfo->UserID;
    // Minutes since login from a clock counted in days: for example 0.5 days gives floor(0.5*1440)
    // = 720; a negative span is sent as 0.
    const int minutes = static_cast<int>(std::floor((clock_->Now() - LoginTime) * 24 * 60));
    DebugLog.Write(QStringLiteral("ClientClosed ") + userId);
    queue_->Post([this, url = *ServiceProxy, userId, minutes, limits = limits_](TransferCancel& cancel) {
      QString error;
      try {
        TClientService(url, limits, &cancel).ClientClosed(userId, std::max(minutes, 0));
      } catch (const std::exception& e) {
        error = What(e);
      }
      OnUi([this, error] {
        if (!error.isEmpty()) DebugLog.Write(QStringLiteral("调用ClientClosed异常:") + error);
        emit ServiceCallDone(QStringLiteral("ClientClosed"), error.isEmpty());
      });
    });
  }
  // Online users are cleared at once, before the queued service calls run.
  users_->ClearOnlineUsers();
  if (NatChannels) {
    // IDs are cleared at the service only with a logged-in record; the channels are stopped either
    // way.
    if (WebUserInfo && ServiceProxy) {
      queue_->Post([this, url = *ServiceProxy, userId = WebUserInfo->UserID, limits = limits_](TransferCancel& cancel) {
        QString error;
        try {
          TClientService(url, limits, &cancel).ClearALLNatID(userId);
        } catch (const std::exception& e) {
          error = What(e);
        }
        // This result changes no state and sends no done signal, so it needs no generation check.
        OnUi([error, userId] {
          if (error.isEmpty()) {
            DebugLog.Write(QStringLiteral("ClearALLNatID"));
          } else {
            DebugLog.Write(QStringLiteral("ClearALLNatID异常:") + error + QStringLiteral(", UserID=") + userId);
            TMsgTip::ShowTip(kTip, QStringLiteral("调用webservice服务ClearALLNatID异常:") + error);
          }
        });
      });
    }
    for (auto& c : *NatChannels) c->Stop();
  }
  DropChannels();
  WebUserInfo.reset();
  DebugLog.Write(QStringLiteral("FiniNetWork end"));
}

void TNetwork::ReConnectNetWork() {
  // Full restart: tear down, reset state, then log in again.
  FiniNetWork();
  InitNetData();
  InitNetWork();
}

void TNetwork::StartReconnectTimer() {
  if (NetOption.NetCheckTime <= 0) return;  // an interval of 0 never fires
  // For example, NetCheckTime 30 fires every 30 000 ms.
  ReConnectTimer.start(NetOption.NetCheckTime * 1000);
}

void TNetwork::ReConnectTimerTimer() {
  // Stopped while the tick runs and restarted at its end, so a slow tick is not re-entered.
  ReConnectTimer.stop();
  ++ContinueTicks;
  bool failed = false;
  if (ServiceProxy && WebUserInfo) {
    // s is the seconds covered since the last report; with NetCheckTime 30 the third tick gives 90
    // > 60, so ClientContinue is sent with interval 90/60 = 1 and the count starts over.
    const int s = ContinueTicks * NetOption.NetCheckTime;
    if (s > 60) {
      try {
        const QString userId = WebUserInfo->UserID;
        UserIdNumber(userId);  // fails at once without a user number
        const int ticks = ContinueTicks;
        // The count is taken before the call; after a failed call it is added back so the next
        // report covers the lost time.
        ContinueTicks = 0;
        const int generation = generation_;
        queue_->Post([this, url = *ServiceProxy, userId, interval = s / 60, ticks, generation,
                      limits = limits_](TransferCancel& cancel) {
          QString error;
          try {
            TClientService(url, limits, &cancel).ClientContinue(userId, interval);
          } catch (const std::exception& e) {
            error = What(e);
          }
          OnUi([this, error, ticks, generation] {
            emit ServiceCallDone(QStringLiteral("ClientContinue"), error.isEmpty());
            if (error.isEmpty()) return;
            DebugLog.Write(QStringLiteral("ClientContinue异常:") + error);
            // Only a current run is restarted after a failed keep-alive; exceptions from the
            // restart are swallowed.
            if (generation != generation_) return;
            ContinueTicks += ticks;
            try {
              ReConnectNetWork();
            } catch (...) {
            }
          });
        });
      } catch (const std::exception& e) {
        DebugLog.Write(QStringLiteral("ClientContinue异常:") + What(e));
        // A user ID that UserIdNumber rejects marks the tick failed, forcing a reconnect below.
        failed = true;
      }
    }
  }
  try {
    // NetReConnectTime in seconds is turned into days; for example 3600 restarts once 1/24 day has
    // passed since NetStartTime.
    if (NetOption.NetReConnectTime > 0 && clock_->Now() > NetStartTime + NetOption.NetReConnectTime / 86400.0) {
      DebugLog.Write(QStringLiteral("定时重新网络连接"));
      ReConnectNetWork();
    } else if (failed || CheckNatServer()) {
      ReConnectNetWork();
    }
  } catch (...) {
  }
  StartReconnectTimer();
}

bool TNetwork::CheckNatServer() {
  // A reconnect is asked for when any channel is not connected, or when there are no channels
  // while MaxSession is positive.
  if (starting_) return false;  // the login is still on its way
  if (NatChannels) {
    for (const auto& c : *NatChannels)
      if (!c->Connected) {
        DebugLog.Write(c->NatID + QStringLiteral("与Nat服务断开"));
        return true;
      }
    return false;
  }
  if (NetOption.MaxSession > 0) {
    DebugLog.Write(QStringLiteral("与Nat服务器没有连接,但是配置的连接数>0"));
    return true;
  }
  return false;
}

void TNetwork::ADTimerTimer() {
  if (Ads.isEmpty()) return;
  // Advances before showing: with several ads the first tick shows index 1; with one ad the index
  // wraps back to 0.
  ++AdIndex;
  if (AdIndex >= Ads.size()) AdIndex = 0;
  const QStringList pieces = Ads[AdIndex].split(QLatin1Char('|'));
  // An ad needs at least two '|'-separated pieces; the first two go to showAd and any others are
  // ignored.
  if (pieces.size() >= 2 && hooks_.showAd) hooks_.showAd(pieces[0], pieces[1]);
}

void TNetwork::SendMyIP() {
  // The settings are read on this thread before posting, so the worker uses a snapshot.
  const QString page = PublicAddressPage(NetOption.WebServiceUrl);
  const QString lastIP = NetOption.LastIP;
  const bool sendIP = NetOption.SendIP;
  const QString mailAddr = NetOption.MailAddr;
  SmtpAccount account{Option.SMTPAddr, Option.SMTPPort, Option.EmailUser, Option.EmailPswd, true};
  const QString from = Option.FromEmail;
  const QString now = FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), clock_->Now());
  queue_->Post([=, this, limits = limits_](TransferCancel& cancel) {
    QString ip;
    try {
      ip = GetPublicIP(page, limits, &cancel);
    } catch (const std::exception& e) {
      OnUi([this, error = What(e)] {
        DebugLog.Write(QStringLiteral("SendMyIP异常:") + error);
        emit ServiceCallDone(QStringLiteral("SendMyIP"), false);
      });
      return;
    }
    // No mail when the address is empty, equal to LastIP, sending is off or no recipient is set;
    // each of these counts as success.
    if (ip.isEmpty() || ip == lastIP || !sendIP || mailAddr.isEmpty()) {
      OnUi([this] { emit ServiceCallDone(QStringLiteral("SendMyIP"), true); });
      return;
    }
    MailMessage mail;
    mail.from = from;
    mail.to = mailAddr;
    mail.subject = QStringLiteral("远程客户端的IP是: ") + ip;
    mail.body = mail.subject + QStringLiteral("  日期:") + now;
    mail.mailer = QStringLiteral("Tavik监控邮件发送器");
    TransferLimits mailLimits;
    mailLimits.connectTimeoutMs = 2000;
    mailLimits.responseTimeoutSecs = 10;
    mailLimits.stallSecs = 10;
    SendMail(account, mail, mailLimits, &cancel);  // a failure is dropped
    OnUi([this, ip] {
      // LastIP is updated and saved after every mail attempt, whether or not it was delivered.
      NetOption.LastIP = ip;
      try {
        SaveNetOptions();
      } catch (const std::exception& e) {
        DebugLog.Write(QStringLiteral("SendMyIP异常:") + What(e));
      }
      emit ServiceCallDone(QStringLiteral("SendMyIP"), true);
    });
  });
}

}  // namespace vigil::remote
