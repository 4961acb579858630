#include "app/RemoteFacet.h"

#include <QLabel>
#include <QMessageBox>
#include <QUrl>

#include "core/Channels.h"
#include "app/MainForm.h"
#include "platform/capture/Grabber.h"
#include "dialogs/Notifications.h"
#include "platform/FileLimits.h"
#include "remote/FrameSender.h"
#include "remote/NetSetDialog.h"
#include "remote/Network.h"
#include "remote/PublicAddress.h"
#include "remote/SessionServer.h"
#include "settings/Options.h"

namespace vigil {

TRemoteFacet::TRemoteFacet(TfrmMain& main)
    : TMainFacet(main), users_(std::make_shared<remote::TRemoteUsers>(UserList, BlackUserList, main.SharedClock())) {
  remote::TNetworkHooks hooks;
  hooks.monitoring = [&main] { return main.Monitoring(); };
  hooks.loginFailed = [this](const QString& text) { ShowLoginFailure(text); };
  hooks.showAd = [&main](const QString& caption, const QString& link) {
    const QUrl url(link.trimmed());
    // The texts come from the network: shown as plain text, linked only to web addresses.
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
      main.lblAd->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                              .arg(QString::fromUtf8(url.toEncoded()).toHtmlEscaped(), caption.toHtmlEscaped()));
    else
      main.lblAd->setText(caption.toHtmlEscaped());
  };
  network_ = std::make_unique<remote::TNetwork>(users_, main.SharedClock(), std::move(hooks));
  // The encoder threads read copies that the UI thread (where the settings change) refreshes
  // every second, so a changed setting takes effect at once without a data race.
  remote::TFrameSettings settings;
  settings.rate = [live = live_] { return (*live)[0].load(); };
  settings.quality = [live = live_] { return (*live)[1].load(); };
  settings.maxFrameLen = [live = live_] { return (*live)[2].load(); };
  frames_ = std::make_shared<remote::TFrameSender>(users_, std::move(settings), network_.get());
  RefreshLiveSettings();
  QObject::connect(&liveTimer_, &QTimer::timeout, &main, [this] { RefreshLiveSettings(); });
  liveTimer_.start(1000);
  main.setProperty("vigilRemoteFacet", QVariant::fromValue(static_cast<void*>(this)));
}

TRemoteFacet::~TRemoteFacet() {
  main_.setProperty("vigilRemoteFacet", QVariant());
  server_.reset();
  network_.reset();
}

TRemoteFacet* TRemoteFacet::Of(TfrmMain& main) {
  return static_cast<TRemoteFacet*>(main.property("vigilRemoteFacet").value<void*>());
}

void TRemoteFacet::FormCreate(TCreateStage stage) {
  switch (stage) {
    case TCreateStage::NetData:
      network_->InitNetData();
      main_.SetCommand(TCommand::NetSettings, [this] { ShowNetSettings(); });
      break;
    case TCreateStage::Views:
      AttachFrameHandlers();
      break;
    case TCreateStage::PublicAddress:
      network_->SendMyIP();
      break;
    case TCreateStage::Network:
      RememberNetworkStart();
      network_->InitNetWork();
      if (NetOption.EnNetReConnect) network_->StartReconnectTimer();
      break;
    default:
      break;
  }
}

void TRemoteFacet::FormDestroy(TDestroyStage stage) {
  if (stage == TDestroyStage::Network) network_->FiniNetWork();
}

void TRemoteFacet::StartMonitoring() {
  if (!NetOption.AllowRemote || server_) return;
  remote::TSessionLimits limits;
  limits.maxConnections = remote::ConnectionBudget(OpenFileLimit());
  server_ = std::make_unique<remote::TSessionServer>(users_, limits);
  server_->Start(QHostAddress::Any, static_cast<quint16>(main_.StartOptions().RemotePort));
}

TRemoteFacet::TStartedWith TRemoteFacet::StartedNow() const {
  TStartedWith now;
  if (!UserList.empty()) now = {UserList.front()->User, UserList.front()->Pswd, 0};
  now.maxSession = NetOption.MaxSession;
  return now;
}

void TRemoteFacet::RememberNetworkStart() { startedWith_ = StartedNow(); }

void TRemoteFacet::ShowNetSettings() {
  remote::TNetSetContext context;
  context.users = users_.get();
  context.webUser = network_->WebUserInfo;
  context.closeLink = [this](const remote::TDropped& dropped) { CloseLink(dropped); };
  context.publicAddressPage = remote::PublicAddressPage(NetOption.WebServiceUrl);
  QUrl home(NetOption.WebServiceUrl.trimmed());
  home.setPath(QStringLiteral("/"));
  context.homePage = home.toString();
  home.setPath(QStringLiteral("/register"));
  context.signUpPage = home.toString();
  remote::TfrmNetSet dialog(std::move(context), &main_);
  dialog.exec();
}

void TRemoteFacet::CloseLink(const remote::TDropped& dropped) {
  if (dropped.Connection && server_) server_->CloseConnection(dropped.Connection);
  if (dropped.Channel) dropped.Channel->EndLink();
}

// Rates and quality reach the encoders at once; remote access switched on or off starts or
// stops the TCP server (while monitoring runs, as a start would); a new account or channel
// count restarts the network part, since both are read only when it starts.
void TRemoteFacet::Notified(TNotification n) {
  if (n != WM_NET_SETTINGS_CHANGED) return;
  RefreshLiveSettings();
  if (!NetOption.AllowRemote) {
    server_.reset();
  } else {
    AttachFrameHandlers();
    if (main_.Monitoring()) StartMonitoring();
  }
  if (StartedNow() != startedWith_) {
    RememberNetworkStart();
    network_->ReConnectNetWork();
  }
}

void TRemoteFacet::RefreshLiveSettings() {
  (*live_)[0] = NetOption.Rate;
  (*live_)[1] = NetOption.Quality;
  (*live_)[2] = NetOption.MaxFrameLen;
}

// Every channel's frames go to the sender on its encoder thread, when remote access is on.
void TRemoteFacet::AttachFrameHandlers() {
  if (!NetOption.AllowRemote) return;
  TChannels* channels = TChannels::Of(main_);
  if (!channels) return;
  for (int n = 1; n <= kCameraCount; ++n) {
    capture::Grabber* grabber = (*channels)[n].Grabber;
    if (!grabber) continue;
    grabber->SetRemoteFrameHandler(
        [frames = frames_, grabber](int channel, int64_t number, const capture::Frame& frame) {
          frames->SendFrame(channel, number, grabber->FrameRate(), frame);
        });
  }
}

// A window of its own that does not stop the caller: the network start goes on behind it.
// A refused login is tried again at every reconnect tick; one box shows the latest text.
void TRemoteFacet::ShowLoginFailure(const QString& text) {
  if (!loginBox_) {
    loginBox_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("系统提示"), text, QMessageBox::Ok, &main_);
    loginBox_->setObjectName(QStringLiteral("loginFailureBox"));
    loginBox_->setAttribute(Qt::WA_DeleteOnClose);
    loginBox_->setWindowModality(Qt::NonModal);
  }
  loginBox_->setText(text);
  loginBox_->show();
}

}  // namespace vigil
