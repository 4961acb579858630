/*
 * Runs the session loop on top of TViewerClient. Connect resets state and calls Attempt. For
 * account targets, Attempt posts a blocking lookup to a worker queue, which continues in LookedUp.
 * StartClient then builds a NAT or TCP client in until-stopped mode. Client outcomes pass through
 * ClientFinished into Refuse, which waits for the user, or Retry, which arms a single-shot timer
 * whose pause doubles up to a cap. The attempt_ counter voids results of superseded attempts, and
 * DropClient parks replaced clients in dropped_ until the next loop turn.
 */
#include "viewer/ViewerSession.h"

#include <algorithm>

#include "remote/AccountLogin.h"
#include "remote/ClientService.h"

namespace vigil::viewer {

// Runs on the worker thread. kind stays ServiceFailed both when the service gives no answer and
// when ClientLogin or GetNatID throws. Error codes "1", "2" and "3" get their own sentences; any
// other failure quotes failText. GetNatID runs only after a successful decision, and an empty ID
// means StationOffline.
TLookupResult LookUpAccount(const QString& serviceUrl, const QString& account, const QString& accountPassword,
                            TransferCancel* cancel) {
  TLookupResult result;
  remote::TClientService service(serviceUrl, HttpLimits{}, cancel);
  try {
    remote::TWebUserInfo info;
    const remote::TLoginDecision decision =
        remote::DecodeClientLogin(service.ClientLogin(account, accountPassword, QString::fromLatin1(kViewerClientType)), info);
    if (decision.kind == remote::TLoginDecision::NoAnswer) {
      result.message = QStringLiteral("帐号服务（%1）没有回答帐号登录").arg(service.Url());
      return result;
    }
    if (decision.kind == remote::TLoginDecision::Failed) {
      result.kind = TLookupResult::AccountRefused;
      if (info.ErrorCode == QLatin1String("1"))
        result.message = QStringLiteral("帐号“%1”不存在").arg(account);
      else if (info.ErrorCode == QLatin1String("2"))
        result.message = QStringLiteral("帐号“%1”的帐号密码不对").arg(account);
      else if (info.ErrorCode == QLatin1String("3"))
        result.message = QStringLiteral("帐号“%1”需要帐号密码").arg(account);
      else
        result.message = QStringLiteral("帐号“%1”登录失败：%2").arg(account, decision.failText);
      return result;
    }
    result.natId = service.GetNatID(info.UserID);
  } catch (const std::exception& e) {
    result.message = QStringLiteral("连不上帐号服务（%1）：%2").arg(service.Url(), QString::fromUtf8(e.what()));
    return result;
  }
  if (result.natId.isEmpty()) {
    result.kind = TLookupResult::StationOffline;
    result.message = QStringLiteral("监控端不在线：帐号“%1”没有登记可连接的通道").arg(account);
    return result;
  }
  result.kind = TLookupResult::Found;
  return result;
}

TViewerSession::TViewerSession() {
  retry_.setSingleShot(true);
  connect(&retry_, &QTimer::timeout, this, [this] { Attempt(); });
}

// Detaching the client's signals means nothing from it reaches the session while its members are
// torn down.
TViewerSession::~TViewerSession() {
  service_.reset();  // cuts a running lookup short and joins its thread
  if (client_) client_->disconnect(this);
}

// Disconnect first bumps attempt_ and stops the old client, so a lookup still running for the
// previous target is ignored when it returns. The retry pause restarts at firstRetryMs.
void TViewerSession::Connect(const TConnectTarget& target) {
  Disconnect();
  target_ = target;
  retryMs_ = firstRetryMs;
  Attempt();
}

// Incrementing attempt_ voids any pending lookup. Because DropClient disconnects the client, the
// `finished` that Stop queues never reaches ClientFinished. Idle is announced only on a real
// change.
void TViewerSession::Disconnect() {
  ++attempt_;
  retry_.stop();
  if (client_) client_->Stop();
  DropClient();
  hasVideo_ = false;
  if (state_ != TSessionState::Idle) SetState(TSessionState::Idle, QStringLiteral("未连接"));
}

// Updating target_ changes the frame filter at once, and every later retry asks for the new list.
void TViewerSession::SetCameras(const std::vector<int>& cameras) {
  target_.cameras = cameras;
  if (client_) client_->ChangeCameras(cameras);
}

// NatId and Tcp targets skip the lookup. The account fields are copied into the task so the worker
// never reads target_. The result is posted back with this attempt's number.
void TViewerSession::Attempt() {
  const int attempt = ++attempt_;
  DropClient();
  hasVideo_ = false;
  if (target_.mode != TConnectMode::Account) return StartClient(target_.natId);
  SetState(TSessionState::LookingUp, QStringLiteral("正在向帐号服务查询帐号“%1”……").arg(target_.account));
  if (!service_) service_ = std::make_unique<remote::TServiceQueue>(0);
  const QString url = target_.serviceUrl, account = target_.account, password = target_.accountPassword;
  service_->Post([this, attempt, url, account, password](TransferCancel& cancel) {
    const TLookupResult result = LookUpAccount(url, account, password, &cancel);
    QMetaObject::invokeMethod(this, [this, attempt, result] { LookedUp(attempt, result); }, Qt::QueuedConnection);
  });
}

// ServiceFailed and StationOffline are retried; only a refused account waits for the user.
void TViewerSession::LookedUp(int attempt, const TLookupResult& result) {
  if (attempt != attempt_) return;  // the user connected elsewhere meanwhile
  switch (result.kind) {
    case TLookupResult::Found: return StartClient(result.natId);
    case TLookupResult::AccountRefused: return Refuse(result.message);
    case TLookupResult::ServiceFailed:
    case TLookupResult::StationOffline: return Retry(result.message);
  }
}

// untilStopped keeps the client collecting until Stop. natId_ keeps the ID actually used, for
// Where.
void TViewerSession::StartClient(const QString& natId) {
  natId_ = natId;
  TViewerOptions options;
  options.natId = natId;
  options.hub = target_.hub;
  options.tcpHost = target_.tcpHost;
  options.tcpPort = target_.tcpPort;
  options.user = target_.user;
  options.password = target_.password;
  options.cameras = target_.cameras;
  options.untilStopped = true;
  options.hubTimeoutMs = hubTimeoutMs;
  options.answerTimeoutMs = answerTimeoutMs;
  client_ = target_.mode == TConnectMode::Tcp ? MakeTcpClient(options) : MakeNatClient(options);
  client_->say = [](const QString&) {};
  // Filters on the current target_ list, so frames of cameras removed by SetCameras stop at once,
  // even before the station has the new login.
  client_->onFrame = [this](const TFrameEvent& f) {
    if (std::find(target_.cameras.begin(), target_.cameras.end(), f.camera) != target_.cameras.end()) emit frame(f);
  };
  connect(client_.get(), &TViewerClient::replied, this, [this](const QString& reply) {
    // A successful login resets the pause, so a later drop is retried after firstRetryMs again.
    // hasVideo_ is false over TCP and for "LOGIN OK NOVIDEO".
    if (!reply.startsWith(QLatin1String("LOGIN OK"))) return;  // a refusal ends in ClientFinished
    ++logins_;
    retryMs_ = firstRetryMs;
    hasVideo_ = target_.mode != TConnectMode::Tcp && reply != QLatin1String("LOGIN OK NOVIDEO");
    QString text = QStringLiteral("已连接到 %1").arg(Where());
    if (target_.mode == TConnectMode::Tcp)
      text += QStringLiteral("（直连方式只有命令应答，没有图像）");
    else if (!hasVideo_)
      text += QStringLiteral("（监控端没有开始监控，暂无图像）");
    SetState(TSessionState::Watching, text);
  });
  // linkStatus is read when the queued `finished` arrives. client_ is checked because it may
  // already have been dropped.
  connect(client_.get(), &TViewerClient::finished, this,
          [this](TOutcome outcome, const QString&) { ClientFinished(outcome, client_ ? client_->linkStatus : QString()); });
  SetState(TSessionState::Connecting, QStringLiteral("正在连接 %1……").arg(Where()));
  client_->Start();
}

// wasWatching decides whether LoggedIn or Failed is reported as a lost link or as an unanswered
// login. The detail, when present, is appended in parentheses.
void TViewerSession::ClientFinished(TOutcome outcome, const QString& detail) {
  const bool wasWatching = state_ == TSessionState::Watching;
  const QString why = detail.isEmpty() ? QString() : QStringLiteral("（%1）").arg(detail);
  switch (outcome) {
    case TOutcome::Refused:
      return Refuse(target_.mode == TConnectMode::Tcp
                        ? QStringLiteral("登录失败：用户名或密码不对（%1）").arg(Where())
                        : QStringLiteral("登录失败：用户名或远程访问密码不对（%1）").arg(Where()));
    case TOutcome::HubUnreachable:
      return Retry(QStringLiteral("连不上中转服务器 %1%2").arg(target_.hub, why));
    case TOutcome::Unreachable:
      return Retry(QStringLiteral("连不上监控端 %1%2").arg(Where(), why));
    case TOutcome::LoggedIn:
    case TOutcome::Failed:
      return Retry(wasWatching ? QStringLiteral("与监控端的连接断开%1").arg(why)
                               : QStringLiteral("监控端没有回答登录请求%1").arg(why));
  }
}

// The shown seconds round up, so 1500 ms shows 2. With the defaults, the pauses run 1000, 2000,
// 4000, 8000, 15000, 15000 ms.
void TViewerSession::Retry(const QString& why) {
  DropClient();
  hasVideo_ = false;
  SetState(TSessionState::WaitingRetry,
           QStringLiteral("%1，%2 秒后重新连接").arg(why).arg((retryMs_ + 999) / 1000));
  retry_.start(retryMs_);
  retryMs_ = std::min(maxRetryMs, retryMs_ * 2);
}

// No timer is armed: the session stays Refused until Connect is called again.
void TViewerSession::Refuse(const QString& message) {
  DropClient();
  hasVideo_ = false;
  SetState(TSessionState::Refused, message);
  emit refused(message);
}

// Emits even when the state is unchanged, so repeated retries still update the status text.
void TViewerSession::SetState(TSessionState state, const QString& text) {
  state_ = state;
  emit stateChanged(state, text);
}

// Disconnecting and clearing onFrame stop any further outcome or frame from a client being
// replaced. The zero-delay timer frees every parked client on the next loop turn.
void TViewerSession::DropClient() {
  if (!client_) return;
  client_->disconnect(this);
  client_->onFrame = nullptr;
  // Not deleted inside its own signal: the zellnet callback or socket may still be on the stack.
  dropped_.push_back(std::move(client_));
  QTimer::singleShot(0, this, [this] { dropped_.clear(); });
}

// NatId mode names natId_, the ID actually dialed; Account mode names the account instead of the
// looked-up ID.
QString TViewerSession::Where() const {
  switch (target_.mode) {
    case TConnectMode::Account: return QStringLiteral("帐号“%1”的监控端").arg(target_.account);
    case TConnectMode::NatId: return QStringLiteral("NAT ID %1").arg(natId_);
    case TConnectMode::Tcp: return QStringLiteral("%1:%2").arg(target_.tcpHost).arg(target_.tcpPort);
  }
  return {};
}

}  // namespace vigil::viewer
