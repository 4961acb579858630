/*
 * Implements the runtime over the Qt event loop and POSIX IPv4 UDP sockets. Now reads the
 * monotonic clock, Bind opens a non-blocking socket watched by a QSocketNotifier, and CreateWindow
 * makes a QObject whose Qt timers map back to the protocol's timer IDs. Both Qt helper objects set
 * busy while calling back, so an owner destroyed inside that callback hands the object to
 * deleteLater instead of deleting it under the running call. Bind and CreateWindow return null
 * when the thread has no event dispatcher.
 */
#include "zellnet/src/RealRuntime.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <cstring>
#include <map>

#include "platform/UniqueFd.h"

namespace zellnet {

namespace {

// Qt objects that call back into the protocol. The protocol may destroy their owner from
// inside such a call; the object then outlives the call and is deleted by the event loop.
template <typename T>
void DeleteSoon(T* object) {
  // deleteLater defers deletion until control returns to the event loop, after the callback that
  // set busy has finished.
  if (object->busy) object->deleteLater();
  else delete object;
}

class TimerObject final : public QObject {
 public:
  explicit TimerObject(std::function<void(int)> onTimer) : onTimer_(std::move(onTimer)) {}
  bool busy = false;
  std::map<int, int> qtIds;  // our timer ID -> Qt's

 protected:
  void timerEvent(QTimerEvent* event) override {
    // Finds our ID by Qt's. The loop returns right after the handler, because the handler may
    // start or stop timers and so invalidate the iterator.
    for (const auto& [id, qtId] : qtIds) {
      if (qtId != event->timerId()) continue;
      const int ourId = id;  // the handler may change qtIds
      busy = true;
      onTimer_(ourId);
      busy = false;
      return;
    }
  }

 private:
  std::function<void(int)> onTimer_;
};

class RealWindow final : public Window {
 public:
  explicit RealWindow(std::function<void(int)> onTimer) : object_(new TimerObject(std::move(onTimer))) {}
  ~RealWindow() override {
    // Kills every Qt timer before releasing the object, so an object whose deletion is deferred
    // fires no further ticks into a destroyed owner.
    for (const auto& [id, qtId] : object_->qtIds) object_->killTimer(qtId);
    object_->qtIds.clear();
    DeleteSoon(object_);
  }
  void StartTimer(int id, uint32_t period_ms) override {
    // Stopping first gives the Window rule that starting a running ID restarts it; without it Qt
    // would run a second timer beside the first.
    StopTimer(id);
    int qtId = object_->startTimer(static_cast<int>(period_ms), Qt::PreciseTimer);
    // startTimer returns 0 when Qt cannot start a timer; the ID then stays unregistered, and a
    // later StopTimer on it does nothing.
    if (qtId != 0) object_->qtIds[id] = qtId;
  }
  void StopTimer(int id) override {
    auto it = object_->qtIds.find(id);
    if (it == object_->qtIds.end()) return;
    object_->killTimer(it->second);
    object_->qtIds.erase(it);
  }

 private:
  TimerObject* object_;  // owned; see DeleteSoon
};

class Watch final : public QSocketNotifier {
 public:
  Watch(int fd, std::function<void()> onReadable)
      : QSocketNotifier(fd, QSocketNotifier::Read), onReadable_(std::move(onReadable)) {
    // The connection uses this notifier as its context, so it ends when the notifier is deleted.
    connect(this, &QSocketNotifier::activated, this, [this] {
      busy = true;
      onReadable_();
      busy = false;
    });
  }
  bool busy = false;

 private:
  std::function<void()> onReadable_;
};

class RealEndpoint final : public Endpoint {
 public:
  RealEndpoint(vigil::UniqueFd fd, std::function<void()> onReadable)
      : fd_(std::move(fd)), watch_(new Watch(fd_.get(), std::move(onReadable))) {}
  ~RealEndpoint() override {
    // Disabling first stops further activations while a deferred deletion is pending.
    watch_->setEnabled(false);
    DeleteSoon(watch_);
  }

  bool SendTo(std::string_view host, uint16_t port, ByteSpan bytes) override {
    // Resolves through a temporary RealRuntime, so a host name is looked up again on every send,
    // through getaddrinfo when it is not dotted text.
    RealRuntime runtime;
    auto ip = runtime.Resolve(host);
    if (!ip) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    std::memcpy(&to.sin_addr.s_addr, &*ip, 4);
    // With MSG_DONTWAIT a full send queue makes sendto fail at once. That failure, and any count
    // short of the whole datagram, is reported as false.
    return ::sendto(fd_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(bytes.size());
  }

  int Receive(std::span<uint8_t> buffer, std::string& senderHost, uint16_t& senderPort) override {
    uint32_t senderIp = 0, localIp = 0;
    const int n = ReceiveTo(buffer, senderIp, senderPort, localIp);
    if (n >= 0) senderHost = DottedFromValue(senderIp);
    return n;
  }

  int ReceiveTo(std::span<uint8_t> buffer, uint32_t& senderIp, uint16_t& senderPort, uint32_t& localIp) override {
    sockaddr_in from{};
    iovec data{buffer.data(), buffer.size()};
    // Room for exactly one in_pktinfo message, the ancillary data Bind asks for with IP_PKTINFO.
    // The alignment lets the CMSG macros read aligned headers.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_.get(), &message, MSG_DONTWAIT);
    // MSG_TRUNC in the flags: the datagram was larger than the buffer, and is lost.
    if (n < 0 || (message.msg_flags & MSG_TRUNC)) return -1;
    // The raw network-order bytes are copied, the same layout ValueFromDotted produces.
    std::memcpy(&senderIp, &from.sin_addr.s_addr, 4);
    senderPort = ntohs(from.sin_port);
    localIp = 0;
    // localIp stays 0 when no IP_PKTINFO message came with the datagram.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      std::memcpy(&localIp, &info.ipi_addr.s_addr, 4);  // the header's destination address
    }
    return static_cast<int>(n);
  }

  bool SendFrom(uint32_t localIp, uint32_t ip, uint16_t port, ByteSpan bytes) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    std::memcpy(&to.sin_addr.s_addr, &ip, 4);
    iovec data{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    // With localIp 0 no control data is attached, and the kernel picks the source address by
    // routing.
    if (localIp != 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&message);
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
      in_pktinfo info{};
      // Only ipi_spec_dst is set; ipi_ifindex stays 0, so the outgoing interface is still chosen
      // by routing.
      std::memcpy(&info.ipi_spec_dst.s_addr, &localIp, 4);  // the source address to use
      std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    return ::sendmsg(fd_.get(), &message, MSG_DONTWAIT) == static_cast<ssize_t>(bytes.size());
  }

  uint16_t LocalPort() const override {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
    return ntohs(local.sin_port);
  }

 private:
  vigil::UniqueFd fd_;
  Watch* watch_;  // owned; see DeleteSoon
};

}  // namespace

Tick RealRuntime::Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds since an unspecified fixed point; for example, 5 s and 250000000 ns give 5250.
  // The cast to the 32-bit Tick wraps about every 49.7 days, which the Tick helpers tolerate.
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<Tick>(ms);
}

std::unique_ptr<Endpoint> RealRuntime::Bind(const std::string& address, uint16_t port,
                                            std::function<void()> onReadable) {
  // A QSocketNotifier needs an event dispatcher on this thread; without one no read notification
  // could ever arrive.
  if (!QAbstractEventDispatcher::instance()) return nullptr;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!address.empty()) {
    // Only dotted text is accepted for the local address; a host name is not resolved here and
    // makes Bind fail.
    auto value = ValueFromDotted(address);
    if (!value) return nullptr;
    std::memcpy(&local.sin_addr.s_addr, &*value, 4);
  }
  vigil::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return nullptr;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return nullptr;
  // Tells each datagram's destination address, so a server bound to every address can
  // answer from the one the client used.
  const int on = 1;
  ::setsockopt(fd.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  // Port 0 means a client's ephemeral socket, which keeps the default receive buffer size.
  if (port != 0) {
    // A server's socket: room for bursts while the event loop is busy (the kernel caps it).
    const int bytes = 4 << 20;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  return std::make_unique<RealEndpoint>(std::move(fd), std::move(onReadable));
}

std::unique_ptr<Window> RealRuntime::CreateWindow(std::function<void(int id)> onTimer) {
  if (!QAbstractEventDispatcher::instance()) return nullptr;
  return std::make_unique<RealWindow>(std::move(onTimer));
}

std::optional<uint32_t> RealRuntime::Resolve(std::string_view host) {
  // Dotted text is used directly, without a name lookup.
  if (auto value = ValueFromDotted(host)) return value;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // Only the first address getaddrinfo returns is used.
  if (::getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  uint32_t value = 0;
  std::memcpy(&value, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr, 4);
  ::freeaddrinfo(found);
  return value;
}

std::string RealRuntime::LocalIPv4() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps the last byte zero, so the name stays terminated
  // even when gethostname truncates it.
  if (::gethostname(name, sizeof name - 1) != 0) return "127.0.0.1";
  auto value = Resolve(name);
  // A name that does not resolve also falls back to the loopback text.
  return value ? DottedFromValue(*value) : "127.0.0.1";
}

}  // namespace zellnet
