#include "platform/TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace vigil {
namespace {

// One turn of the event loop takes at most this many connections; the rest wait a turn, so
// a connect flood never starves the connections already open.
constexpr int kAcceptsPerTurn = 64;

QString Errno(const char* step) { return QString::fromLatin1(step) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

TcpListener::TcpListener(QObject* parent) : QObject(parent) {}

TcpListener::~TcpListener() = default;

bool TcpListener::Listen(const QHostAddress& address, quint16 port, int backlog, QString* error) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const bool any = address.protocol() == QAbstractSocket::AnyIPProtocol;
  bool v4 = false;
  const quint32 ip4 = address.toIPv4Address(&v4);
  const auto asV4 = [&](quint32 ip) {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(ip);
    length = sizeof *a;
  };
  if (v4 && !any) {
    asV4(ip4);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    const Q_IPV6ADDR ip6 = any ? Q_IPV6ADDR{} : address.toIPv6Address();
    std::memcpy(&a->sin6_addr, &ip6, sizeof ip6);
    length = sizeof *a;
  }
  fd_ = UniqueFd(::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd_ && any && errno == EAFNOSUPPORT) {
    asV4(INADDR_ANY);
    fd_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  }
  if (!fd_) {
    *error = Errno("socket");
    return false;
  }
  const int on = 1, off = 0;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (storage.ss_family == AF_INET6) ::setsockopt(fd_.get(), IPPROTO_IPV6, IPV6_V6ONLY, any ? &off : &on, sizeof on);
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    *error = Errno("bind");
    fd_.Close();
    return false;
  }
  if (::listen(fd_.get(), backlog) != 0) {
    *error = Errno("listen");
    fd_.Close();
    return false;
  }
  notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { AcceptSome(); });
  return true;
}

quint16 TcpListener::Port() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (!fd_ || ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
  if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

// These two run while the process may have no descriptor left. UndefinedBehaviorSanitizer
// reads an object's type through a pipe the first time it meets it, cannot open one then and
// would take the notifier for a wrong object; its type check stays off here.
#define VIGIL_NO_DESCRIPTOR_NEEDED __attribute__((no_sanitize("vptr")))

VIGIL_NO_DESCRIPTOR_NEEDED void TcpListener::Resume() {
  if (notifier_) notifier_->setEnabled(true);
}

bool TcpListener::Paused() const { return notifier_ && !notifier_->isEnabled(); }

VIGIL_NO_DESCRIPTOR_NEEDED void TcpListener::AcceptSome() {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    UniqueFd fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd) {
      if (onAccepted) onAccepted(std::move(fd));
      continue;
    }
    switch (errno) {
      case EINTR:
      case ECONNABORTED:  // the peer left before its turn
      case EPROTO:
        continue;
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        notifier_->setEnabled(false);
        if (onOutOfDescriptors) onOutOfDescriptors();
        return;
      default:  // EAGAIN: none left
        return;
    }
  }
}

}  // namespace vigil
