/*
 * Implements the two TViewerClient variants. NatClient drives a zellnet handle through a phase
 * machine: log in to the hub, connect to the station's channel, send LOGIN, wait for the reply,
 * then collect frames. TcpClient does the same over a QTcpSocket with CRLF-ended text lines and
 * never receives frames. In each client, one single-shot timer bounds whichever phase is waiting.
 * A second timer sends HELLO every 10 s while watching until stopped. A guarded finish routine
 * stops both timers and posts `finished` through the event loop, so it is emitted at most once.
 * The file also parses and formats camera lists.
 */
#include "viewer/HeadlessViewer.h"

#include <QStringList>
#include <utility>

#include "platform/Gbk.h"
#include "remote/NatSerial.h"
#include "remote/SessionProtocol.h"
#include "zellnet.h"

namespace vigil::viewer {
namespace {

using remote::kTextType;

// Maps the common socket errors to short phrases for the window's messages; any other error falls
// back to Qt's own errorString().
QString SocketErrorText(const QTcpSocket& socket) {
  switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError: return QStringLiteral("对方拒绝连接");
    case QAbstractSocket::RemoteHostClosedError: return QStringLiteral("对方关闭了连接");
    case QAbstractSocket::HostNotFoundError: return QStringLiteral("找不到该主机");
    case QAbstractSocket::SocketTimeoutError: return QStringLiteral("连接超时");
    case QAbstractSocket::NetworkError: return QStringLiteral("网络不通");
    default: return socket.errorString();
  }
}

// Only a reply that begins with "LOGIN OK" counts as logged in, so "LOGIN OK NOVIDEO" is LoggedIn.
// Anything else, including an empty reply, is Refused.
TOutcome OutcomeOf(const QByteArray& reply) {
  return reply.startsWith("LOGIN OK") ? TOutcome::LoggedIn : TOutcome::Refused;
}

class NatClient final : public TViewerClient {
 public:
  // step_ is single-shot and is re-armed with each phase's own limit; hello_ repeats until it is
  // stopped.
  explicit NatClient(TViewerOptions options) : options_(std::move(options)) {
    step_.setSingleShot(true);
    connect(&step_, &QTimer::timeout, this, [this] { Timeout(); });
    connect(&hello_, &QTimer::timeout, this, [this] { SendText("HELLO "); });
  }
  // The handle is destroyed only when NKCreate produced one.
  ~NatClient() override {
    if (handle_) NKDestory(handle_);
  }

  void Start() override {
    // `this` travels through zellnet as the user value and Callback casts it back, so the handle
    // must not outlive the object; the destructor ensures that.
    handle_ = NKCreate(&NatClient::Callback, reinterpret_cast<uintptr_t>(this));
    if (!handle_) return Finish(TOutcome::Failed, QStringLiteral("cannot create a zellnet instance"));
    const std::string hub = options_.hub.toStdString();
    // Any result other than 1 ends at once. Because Finish queues `finished`, the caller still
    // sees it only after Start returns.
    if (NKLogin(handle_, hub.c_str(), remote::kNatLoginSerial) != 1)
      return Finish(TOutcome::HubUnreachable, QStringLiteral("login to the hub refused: ") + Status());
    phase_ = Phase::LoggingIn;
    say(QStringLiteral("logging in to the hub %1").arg(options_.hub));
    // If NK_EVENT_LOGIN does not arrive within hubTimeoutMs, Timeout in LoggingIn reports
    // HubUnreachable.
    step_.start(options_.hubTimeoutMs);
  }

 private:
  enum class Phase { Idle, LoggingIn, Connecting, WaitingReply, Collecting, Done };

  // A null buffer means an event whose code is in nType; otherwise nType is the data type of the
  // payload.
  static void Callback(const unsigned char* pBuf, int nLen, unsigned char nType, uintptr_t user) {
    auto* self = reinterpret_cast<NatClient*>(user);
    if (pBuf)
      self->Data(pBuf, nLen, nType);
    else
      self->Event(nType);
  }

  // Safe to call before a handle exists or after creation failed: it then returns an empty string.
  // The status text is converted from GBK.
  QString Status() {
    const char* s = handle_ ? NKGetStatus(handle_, NK_STATUS_TEXT) : nullptr;
    return s ? fromGbk(s) : QString();
  }

  // Each event acts only in the phase that expects it. A late or repeated event, for example a
  // login after Done, falls through and does nothing.
  void Event(int code) {
    if (phase_ == Phase::LoggingIn && code == NK_EVENT_LOGIN) {
      phase_ = Phase::Connecting;
      say(QStringLiteral("logged in to the hub as %1; connecting to %2")
              .arg(fromGbk(NKGetStatus(handle_, NK_STATUS_ID)), options_.natId));
      const std::string id = options_.natId.toStdString();
      if (NKConnect(handle_, id.c_str(), options_.allowRelay ? 1 : 0) != 1)
        return Finish(TOutcome::Unreachable, QStringLiteral("connect refused: ") + Status());
      step_.start(40'000);  // hole punching gives up after 25 s, then the relay
    } else if (phase_ == Phase::LoggingIn && code == NK_EVENT_LOGOUT) {
      Finish(TOutcome::HubUnreachable, QStringLiteral("hub refused the login: ") + Status());
    } else if (phase_ == Phase::Connecting && code == NK_EVENT_CONNECTED) {
      say(NKIsFromServer(handle_) ? QStringLiteral("link up through the hub's relay") : QStringLiteral("link up, direct"));
      SendLogin();
    } else if (code == NK_EVENT_DISCONNECTED && phase_ != Phase::Done && phase_ != Phase::Idle) {
      if (phase_ == Phase::Collecting)
        Finish(OutcomeOf(replyBytes_), QStringLiteral("the station ended the link"));
      else
        Finish(TOutcome::Unreachable, QStringLiteral("no link to the station: ") + Status());
    }
  }

  void Data(const unsigned char* pBuf, int nLen, int type) {
    if (type == kTextType) {
      const std::string_view text = remote::NatText(pBuf, nLen);
      // Only the first text while WaitingReply is taken as the reply. Text in any other phase is
      // ignored.
      if (phase_ == Phase::WaitingReply) {
        replyBytes_ = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
        reply = fromGbk(text);
        phase_ = Phase::Collecting;
        emit replied(reply);
        // A refusal ends the session at once; nothing is collected.
        if (OutcomeOf(replyBytes_) == TOutcome::Refused) return Finish(TOutcome::Refused, QString());
        // A camera change arrived while this reply was pending, and that login carried the old
        // list. ChangeCameras now sends QUIT and a fresh LOGIN, and the phase returns to
        // WaitingReply.
        if (std::exchange(relogin_, false)) return ChangeCameras(options_.cameras);
        if (options_.untilStopped) {
          step_.stop();  // the answer came: watching has no end of its own
          hello_.start(10'000);  // a sign of life, so the station's list shows the viewer as active
        } else {
          // Timed mode: for example, seconds 2.5 arms 2500 ms. Its expiry reaches Timeout in
          // Collecting, which calls Stop.
          step_.start(static_cast<int>(options_.seconds * 1000));
        }
      }
      return;
    }
    // Non-text payloads whose type is 1..9 are frames of that camera. They are passed on only
    // while Collecting and only when a sink is set; every other payload is dropped.
    if (type < 1 || type > 9 || phase_ != Phase::Collecting || !onFrame) return;
    TFrameEvent frame;
    frame.camera = type;
    frame.jpeg = QByteArray(reinterpret_cast<const char*>(pBuf), nLen);
    frame.arrivalUs = remote::WallClockUs();
    frame.captureUs = remote::ReadCaptureStamp(pBuf, static_cast<size_t>(nLen));
    onFrame(frame);
  }

  // Maps each waiting phase's expiry to its outcome; in Idle or Done the timer has nothing to end.
  void Timeout() {
    switch (phase_) {
      case Phase::LoggingIn: return Finish(TOutcome::HubUnreachable, QStringLiteral("hub did not answer: ") + Status());
      case Phase::Connecting: return Finish(TOutcome::Unreachable, QStringLiteral("station not reached: ") + Status());
      case Phase::WaitingReply: return Finish(TOutcome::Failed, QStringLiteral("no answer to LOGIN"));
      case Phase::Collecting: return Stop();
      default: return;
    }
  }

 public:
  // QUIT is sent only when a session is actually running. The outcome comes from the stored reply
  // when Collecting, otherwise Failed. Because Finish ignores repeats, calling Stop twice is
  // harmless.
  void Stop() override {
    if (phase_ == Phase::Collecting) SendText("QUIT");
    Finish(phase_ == Phase::Collecting ? OutcomeOf(replyBytes_) : TOutcome::Failed, QString());
  }

  // The list is stored in every phase. If the hub login or connect is still pending, SendLogin
  // later reads options_.cameras, so the first LOGIN already carries the new list.
  void ChangeCameras(const std::vector<int>& cameras) override {
    options_.cameras = cameras;
    if (phase_ == Phase::WaitingReply) relogin_ = true;  // that login carries the old list
    if (phase_ != Phase::Collecting) return;
    // QUIT comes before the new LOGIN so the station drops its first viewer record. HELLO pauses
    // until the new reply restarts it.
    SendText("QUIT");
    hello_.stop();
    SendLogin();
  }

 private:
  // Without a handle, this quietly sends nothing.
  void SendText(std::string_view text) {
    if (handle_) NKSendData(handle_, text.data(), static_cast<int>(text.size()), kTextType, 1);
  }

  // Credentials are converted to GBK before they are sent. The answer timer starts as the phase
  // changes, so a missing reply ends in Failed.
  void SendLogin() {
    SendText(remote::BuildLogin(toGbk(options_.user), toGbk(options_.password), CameraRequest(options_.cameras)));
    phase_ = Phase::WaitingReply;
    step_.start(options_.answerTimeoutMs);
  }

  // The first call wins. linkStatus is captured for failures to reach the hub or station, and for
  // a LoggedIn that carries a message (the station ended the link); a plain Stop leaves it empty.
  // `finished` is queued so it is never emitted inside the zellnet callback or inside Start.
  void Finish(TOutcome outcome, const QString& message) {
    if (phase_ == Phase::Done) return;
    if (outcome == TOutcome::HubUnreachable || outcome == TOutcome::Unreachable ||
        (outcome == TOutcome::LoggedIn && !message.isEmpty()))
      linkStatus = Status();
    phase_ = Phase::Done;
    step_.stop();
    hello_.stop();
    QMetaObject::invokeMethod(this, [this, outcome, message] { emit finished(outcome, message); }, Qt::QueuedConnection);
  }

  TViewerOptions options_;
  NKHANDLE handle_ = nullptr;
  Phase phase_ = Phase::Idle;
  QTimer step_;
  QTimer hello_;
  QByteArray replyBytes_;
  // Set when cameras change during WaitingReply; consumed by the next reply.
  bool relogin_ = false;
};

class TcpClient final : public TViewerClient {
 public:
  // timer_ first bounds the connect together with the reply, then the collection time. A null
  // reply tells the two uses apart when it fires.
  explicit TcpClient(TViewerOptions options) : options_(std::move(options)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (reply.isNull()) return Done(TOutcome::Unreachable, QStringLiteral("no answer from the station"));
      Stop();
    });
    // Keep-alive runs only in until-stopped mode after the reply.
    connect(&hello_, &QTimer::timeout, this, [this] { socket_.write("HELLO \r\n"); });
    // LOGIN goes out as soon as TCP connects, ended with CRLF.
    connect(&socket_, &QTcpSocket::connected, this, [this] {
      const std::string login = remote::BuildLogin(toGbk(options_.user), toGbk(options_.password),
                                                   CameraRequest(options_.cameras)) + "\r\n";
      socket_.write(login.data(), static_cast<qint64>(login.size()));
    });
    // Only the first complete line becomes the reply. Later lines are read and discarded, so the
    // buffer does not grow.
    connect(&socket_, &QTcpSocket::readyRead, this, [this] {
      while (socket_.canReadLine()) {
        QByteArray line = socket_.readLine(8192);
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        if (reply.isNull()) {
          replyBytes_ = line;
          reply = fromGbk(std::string_view(line.constData(), static_cast<size_t>(line.size())));
          emit replied(reply);
          if (OutcomeOf(replyBytes_) == TOutcome::Refused) return Done(TOutcome::Refused, QString());
          if (options_.untilStopped) {
            timer_.stop();  // the answer came: watching has no end of its own
            hello_.start(10'000);
          } else {
            timer_.start(static_cast<int>(options_.seconds * 1000));
          }
        }
      }
      // A station that never ends its line is not waited for without bound.
      if (socket_.bytesAvailable() > 8192) Done(TOutcome::Failed, QStringLiteral("overlong line from the station"));
    });
    // Before a reply, an error means the station was not reached. After a reply in until-stopped
    // mode, it ends the session with the reply's outcome. In timed mode, the error is only
    // recorded, and the timer still ends the session.
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this] {
      linkStatus = SocketErrorText(socket_);
      if (reply.isNull())
        Done(TOutcome::Unreachable, socket_.errorString());
      else if (options_.untilStopped)
        Done(OutcomeOf(replyBytes_), QStringLiteral("the station closed the connection"));
    });
  }

  // answerTimeoutMs covers both the TCP connect and the LOGIN reply.
  void Start() override {
    say(QStringLiteral("connecting to %1:%2").arg(options_.tcpHost).arg(options_.tcpPort));
    socket_.connectToHost(options_.tcpHost, options_.tcpPort);
    timer_.start(options_.answerTimeoutMs);
  }

  // QUIT is written only after a reply and on a live socket. flush pushes it out before Done ends
  // the session.
  void Stop() override {
    if (!reply.isNull() && socket_.state() == QAbstractSocket::ConnectedState) {
      socket_.write("QUIT\r\n");
      socket_.flush();
    }
    Done(reply.isNull() ? TOutcome::Failed : OutcomeOf(replyBytes_), QString());
  }

  // A direct viewer gets no frames, so the station is not asked again.
  void ChangeCameras(const std::vector<int>& cameras) override { options_.cameras = cameras; }

 private:
  // Same once-only guard as NatClient::Finish, but linkStatus is set by the error handler instead.
  void Done(TOutcome outcome, const QString& message) {
    if (done_) return;
    done_ = true;
    timer_.stop();
    hello_.stop();
    QMetaObject::invokeMethod(this, [this, outcome, message] { emit finished(outcome, message); }, Qt::QueuedConnection);
  }

  TViewerOptions options_;
  QTcpSocket socket_;
  QTimer timer_;
  QTimer hello_;
  QByteArray replyBytes_;
  bool done_ = false;
};

}  // namespace

// The options are copied into the client; later changes to the caller's copy do not reach it.
std::unique_ptr<TViewerClient> MakeNatClient(const TViewerOptions& options) {
  return std::make_unique<NatClient>(options);
}

std::unique_ptr<TViewerClient> MakeTcpClient(const TViewerOptions& options) {
  return std::make_unique<TcpClient>(options);
}

// Pieces are trimmed and empty pieces are skipped. For example, " 1, ,3" gives {1, 3}, "1,x" or
// "0" gives {}, "" gives {}, and duplicates stay, so "2,2" gives {2, 2}.
std::vector<int> ParseCameraList(const QString& text) {
  std::vector<int> cameras;
  for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    const int n = piece.trimmed().toInt(&ok);
    if (!ok || n < 1 || n > 9) return {};
    cameras.push_back(n);
  }
  return cameras;
}

// For example, {1, 3} gives "[1][3]"; an empty list gives an empty string.
std::string CameraRequest(const std::vector<int>& cameras) {
  std::string text;
  for (int n : cameras) text += "[" + std::to_string(n) + "]";
  return text;
}

}  // namespace vigil::viewer
