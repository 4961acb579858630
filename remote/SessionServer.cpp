#include "remote/SessionServer.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <unordered_map>

#include "settings/DebugLog.h"

namespace vigil::remote {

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
    server_ = new QTcpServer(this);
    server_->setMaxPendingConnections(256);
    server_->setListenBacklogSize(1024);  // a burst of connects never waits for SYN retries
    connect(server_, &QTcpServer::newConnection, this, [this] { Accept(); });
    if (!server_->listen(address, port)) {
      DebugLog.Write(QStringLiteral("远程服务端口%1打开失败: ").arg(port) + server_->errorString());
      return false;
    }
    *bound = server_->serverPort();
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
    QByteArray pending;            // bytes of the unfinished line
    qint64 lastLineMs = 0;
    QString peerIP;
    int peerPort = 0;
  };
  using Iterator = std::unordered_map<uint64_t, Connection>::iterator;

  void Accept() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
      if (static_cast<int>(connections_.size()) >= limits_.maxConnections) EvictSilentest();
      const uint64_t id = ++lastId_;
      socket->setParent(nullptr);
      socket->setReadBufferSize(limits_.maxLineBytes + 2);  // Qt never buffers a flood for us
      Connection c;
      c.socket = socket;
      c.lastLineMs = clock_.elapsed();
      QHostAddress peer = socket->peerAddress();
      bool v4 = false;
      const quint32 ip4 = peer.toIPv4Address(&v4);
      c.peerIP = v4 ? QHostAddress(ip4).toString() : peer.toString();
      c.peerPort = socket->peerPort();
      connections_.emplace(id, std::move(c));
      connect(socket, &QTcpSocket::readyRead, this, [this, id] { Read(id); });
      connect(socket, &QTcpSocket::disconnected, this, [this, id] { Close(id); });
      connect(socket, &QTcpSocket::errorOccurred, this, [this, id] { Close(id); });
    }
  }

  void Read(uint64_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    char chunk[4096];
    for (;;) {
      const qint64 n = c.socket->read(chunk, sizeof chunk);
      if (n <= 0) break;
      qint64 start = 0;
      for (qint64 i = 0; i < n; ++i) {
        if (chunk[i] != '\n') continue;
        c.pending.append(chunk + start, i - start);
        start = i + 1;
        QByteArray line;
        line.swap(c.pending);
        if (line.endsWith('\r')) line.chop(1);
        if (line.size() > limits_.maxLineBytes) return Drop(it);
        c.lastLineMs = clock_.elapsed();
        if (!Handle(it, line)) return;  // the connection is gone
      }
      c.pending.append(chunk + start, n - start);
      if (c.pending.size() > limits_.maxLineBytes + 1) return Drop(it);  // + 1: a CR may follow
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
        Write(c, users_->TcpLogin(request, c.peerIP, c.peerPort, it->first) ? kLoginOk : kLoginError);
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

  static void Write(Connection& c, std::string_view reply) {
    QByteArray bytes(reply.data(), static_cast<qsizetype>(reply.size()));
    bytes.append("\r\n");
    c.socket->write(bytes);
  }

  void Drop(Iterator it) {
    QTcpSocket* socket = it->second.socket;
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

  void EvictSilentest() {
    auto oldest = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it)
      if (oldest == connections_.end() || it->second.lastLineMs < oldest->second.lastLineMs) oldest = it;
    if (oldest != connections_.end()) Drop(oldest);
  }

  std::shared_ptr<TRemoteUsers> users_;
  TSessionLimits limits_;
  QElapsedTimer clock_;
  QTcpServer* server_ = nullptr;
  QTimer* sweep_ = nullptr;
  std::unordered_map<uint64_t, Connection> connections_;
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
