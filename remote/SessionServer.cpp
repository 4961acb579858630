#include "remote/SessionServer.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>

#include "platform/TcpListener.h"
#include "settings/DebugLog.h"

namespace vigil::remote {

int ConnectionBudget(long openFiles) {
  const long reserve = std::max<long>(256, openFiles / 4);
  return static_cast<int>(std::clamp<long>(openFiles - reserve, 16, TSessionLimits{}.maxConnections));
}

// Everything below runs on the I/O thread.
class TSessionWorker : public QObject {
 public:
  TSessionWorker(std::shared_ptr<TRemoteUsers> users, TSessionLimits limits)
      : users_(std::move(users)), limits_(limits) {
    clock_.start();
  }

  ~TSessionWorker() override {
    for (auto& [id, c] : connections_) {
      c.socket->disconnect(this);
      c.socket->abort();
      delete c.socket;
    }
  }

  bool Listen(const QHostAddress& address, quint16 port, quint16* bound) {
    listener_ = new TcpListener(this);
    listener_->onAccepted = [this](UniqueFd fd) { Accept(std::move(fd)); };
    listener_->onOutOfDescriptors = [this] { OutOfDescriptors(); };
    QString error;
    // A long backlog: a burst of connects never waits for SYN retries.
    if (!listener_->Listen(address, port, 1024, &error)) {
      DebugLog.Write(QStringLiteral("远程服务端口%1打开失败: ").arg(port) + error);
      return false;
    }
    *bound = listener_->Port();
    sweep_ = new QTimer(this);
    connect(sweep_, &QTimer::timeout, this, [this] { Sweep(); });
    sweep_->start(limits_.sweepMs);
    return true;
  }

  void Close(uint64_t id) {
    auto it = connections_.find(id);
    if (it != connections_.end()) Drop(it);
  }

  int Count() const { return static_cast<int>(connections_.size()); }

 private:
  struct Connection {
    QTcpSocket* socket = nullptr;  // owned
    QByteArray inbox;              // bytes read and not yet taken as lines
    qsizetype inboxRead = 0;       // where the next line starts
    qint64 lastLineMs = 0;
    QString peerIP;
    QString addressKey;
    int peerPort = 0;
    std::optional<QByteArray> heldLogin;  // a LOGIN the login guard holds back; no line is read meanwhile
  };
  using Iterator = std::unordered_map<uint64_t, Connection>::iterator;

  void Accept(UniqueFd fd) {
    auto* socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(fd.get())) {
      delete socket;  // `fd` closes it
      return;
    }
    (void)fd.release();
    const QHostAddress peer = socket->peerAddress();
    const QString key = LoginSource(peer);  // an IPv6 /64 is one subscriber's: it counts as one
    if (perAddress_[key] >= limits_.maxPerAddress) {
      // This address has its share: the newcomer goes, the others stay.
      socket->abort();
      delete socket;
      return;
    }
    if (static_cast<int>(connections_.size()) >= limits_.maxConnections) EvictQuietest();
    const uint64_t id = ++lastId_;
    socket->setReadBufferSize(limits_.maxLineBytes + 2);  // Qt never buffers a flood for us
    Connection c;
    c.socket = socket;
    c.lastLineMs = clock_.elapsed();
    bool v4 = false;
    const quint32 ip4 = peer.toIPv4Address(&v4);
    c.peerIP = v4 ? QHostAddress(ip4).toString() : peer.toString();
    c.peerPort = socket->peerPort();
    c.addressKey = key;
    ++perAddress_[key];
    connections_.emplace(id, std::move(c));
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { Read(id); });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { Close(id); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, id] { Close(id); });
  }

  void Read(uint64_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    while (!c.heldLogin) {
      const qsizetype end = c.inbox.indexOf('\n', c.inboxRead);
      if (end >= 0) {
        QByteArray line = c.inbox.mid(c.inboxRead, end - c.inboxRead);
        c.inboxRead = end + 1;
        if (line.endsWith('\r')) line.chop(1);
        if (line.size() > limits_.maxLineBytes) return Drop(it);
        c.lastLineMs = clock_.elapsed();
        if (!Handle(it, line)) return;  // the connection is gone
        continue;
      }
      // Only an unfinished line is left: keep it at the front.
      c.inbox.remove(0, c.inboxRead);
      c.inboxRead = 0;
      if (c.inbox.size() > limits_.maxLineBytes + 1) return Drop(it);  // + 1: a CR may follow
      char chunk[4096];
      const qint64 n = c.socket->read(chunk, sizeof chunk);
      if (n <= 0) return;
      c.inbox.append(chunk, n);
    }
  }

  // False when the connection was closed.
  bool Handle(Iterator it, const QByteArray& line) {
    Connection& c = it->second;
    const std::string_view text(line.constData(), static_cast<size_t>(line.size()));
    switch (Classify(text)) {
      case TCommandKind::Hello:
        Write(c, kHelloReply);
        users_->TcpHello(c.peerIP);
        break;
      case TCommandKind::Login: {
        const TLoginRequest request = ParseLogin(text);
        const TAdmission admission = users_->AdmitTcpLogin(request, c.peerIP);
        if (admission.kind == TAdmit::Wait) {
          Hold(it, line, admission.waitMs);
          return true;
        }
        const bool ok = admission.kind == TAdmit::Check && users_->TcpLogin(request, c.peerIP, c.peerPort, it->first);
        Write(c, ok ? kLoginOk : kLoginError);
        break;
      }
      case TCommandKind::Quit:
        users_->TcpQuit(c.peerIP);
        c.socket->flush();
        Drop(it);
        return false;
      case TCommandKind::Unknown:
        Write(c, kUnknownCommand);
        break;
    }
    if (c.socket->bytesToWrite() > limits_.maxUnsentBytes) {
      Drop(it);
      return false;
    }
    return true;
  }

  // The login is answered once its wait is over; until then the connection reads nothing
  // more, so its peer's next lines wait in the socket.
  void Hold(Iterator it, const QByteArray& line, int64_t waitMs) {
    it->second.heldLogin = line;
    QTimer::singleShot(std::chrono::milliseconds(std::min(waitMs, kLoginRecheckMs)), this, [this, id = it->first] {
      auto held = connections_.find(id);
      if (held == connections_.end() || !held->second.heldLogin) return;
      const QByteArray login = *std::exchange(held->second.heldLogin, std::nullopt);
      held->second.lastLineMs = clock_.elapsed();
      if (Handle(held, login)) Read(id);
    });
  }

  static void Write(Connection& c, std::string_view reply) {
    QByteArray bytes(reply.data(), static_cast<qsizetype>(reply.size()));
    bytes.append("\r\n");
    c.socket->write(bytes);
  }

  void Drop(Iterator it) {
    QTcpSocket* socket = it->second.socket;
    const auto count = perAddress_.find(it->second.addressKey);
    if (count != perAddress_.end() && --count->second <= 0) perAddress_.erase(count);
    connections_.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
  }

  void Sweep() {
    const qint64 now = clock_.elapsed();
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if (now - it->second.lastLineMs >= limits_.idleMs) Drop(it);
      it = next;
    }
  }

  // Closes the longest-silent connection of the address that holds the most.
  void EvictQuietest() {
    const auto fullest = std::max_element(perAddress_.begin(), perAddress_.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    if (fullest == perAddress_.end()) return;
    auto quietest = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it)
      if (it->second.addressKey == fullest->first &&
          (quietest == connections_.end() || it->second.lastLineMs < quietest->second.lastLineMs))
        quietest = it;
    if (quietest != connections_.end()) Drop(quietest);
  }

  // The process has no descriptor left for a new connection: the quietest ones make room
  // (for the newcomer and whatever else of the station needs one), and accepting rests
  // briefly instead of failing again at once.
  void OutOfDescriptors() {
    const int drop = std::min(limits_.outOfDescriptorsDrop, Count());
    DebugLog.Write(QStringLiteral("远程服务: 文件描述符已用完, 关闭%1个最久没有响应的连接").arg(drop));
    for (int i = 0; i < drop; ++i) EvictQuietest();
    QTimer::singleShot(limits_.outOfDescriptorsPauseMs, this, [this] { listener_->Resume(); });
  }

  std::shared_ptr<TRemoteUsers> users_;
  TSessionLimits limits_;
  QElapsedTimer clock_;
  TcpListener* listener_ = nullptr;
  QTimer* sweep_ = nullptr;
  std::unordered_map<uint64_t, Connection> connections_;
  std::unordered_map<QString, int> perAddress_;
  uint64_t lastId_ = 0;
};

TSessionServer::TSessionServer(std::shared_ptr<TRemoteUsers> users, TSessionLimits limits, QObject* parent)
    : QObject(parent), users_(std::move(users)), limits_(limits) {
  thread_.setObjectName(QStringLiteral("remote-tcp"));
}

TSessionServer::~TSessionServer() {
  if (!started_) return;
  QMetaObject::invokeMethod(worker_, [w = worker_] { delete w; }, Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
}

bool TSessionServer::Start(const QHostAddress& address, quint16 port) {
  if (started_) return listening_;
  started_ = true;
  thread_.start();
  worker_ = new TSessionWorker(users_, limits_);
  worker_->moveToThread(&thread_);
  quint16 bound = 0;
  bool ok = false;
  QMetaObject::invokeMethod(worker_, [&] { ok = worker_->Listen(address, port, &bound); },
                            Qt::BlockingQueuedConnection);
  listening_ = ok;
  port_ = bound;
  return ok;
}

void TSessionServer::CloseConnection(uint64_t id) {
  if (!started_ || id == 0) return;
  QMetaObject::invokeMethod(worker_, [w = worker_, id] { w->Close(id); }, Qt::QueuedConnection);
}

int TSessionServer::ConnectionCount() const {
  if (!started_) return 0;
  int n = 0;
  QMetaObject::invokeMethod(worker_, [&] { n = worker_->Count(); }, Qt::BlockingQueuedConnection);
  return n;
}

}  // namespace vigil::remote
