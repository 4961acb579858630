/*
 * Sends a WS-Discovery probe and collects the matches that answer it. Start opens an IPv4 UDP
 * socket on a port the system picks, builds the probe under a fresh message id and sends it at
 * once and again when the single-shot repeat timer fires; the window timer ends the search with
 * Stop and Finished. Each readyRead drains the socket through ParseProbeMatches, which keeps only
 * answers to this id, and Add lists each camera once and emits CameraFound with its index.
 */
#include "platform/onvif/WsDiscovery.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>
#include <QUrl>

namespace vigil::onvif {
namespace {

// The delay of the one repeat: the probe goes out at Start and once more this long after.
constexpr int kRepeatMs = 500;
// The largest UDP payload; a larger or unknown (negative) pending size is discarded unread.
constexpr qint64 kMaxDatagramBytes = 65'535;

bool SameHost(const QHostAddress& a, const QHostAddress& b) {
  return a.isEqual(b, QHostAddress::TolerantConversion);
}

}  // namespace

WsDiscovery::WsDiscovery(QObject* parent) : QObject(parent) {
  window_.setSingleShot(true);
  repeat_.setSingleShot(true);
  connect(&window_, &QTimer::timeout, this, [this] {
    Stop();
    emit Finished();
  });
  connect(&repeat_, &QTimer::timeout, this, &WsDiscovery::SendProbe);
}

WsDiscovery::~WsDiscovery() = default;

void WsDiscovery::SetTarget(const QHostAddress& address, quint16 port) {
  target_ = address;
  port_ = port;
}

bool WsDiscovery::Start(int window_ms) {
  // A search under way is dropped first, and the results are cleared so that the new search's
  // indices start at 0.
  Stop();
  cameras_.clear();
  seen_.clear();
  datagrams_ = 0;
  socket_ = new QUdpSocket(this);
  if (!socket_->bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
    delete socket_;
    socket_ = nullptr;
    return false;
  }
  connect(socket_, &QUdpSocket::readyRead, this, &WsDiscovery::ReadAnswers);
  // A new id per search, so late answers to an earlier probe are not counted.
  messageId_ = NewMessageId();
  probe_ = QByteArray::fromStdString(BuildProbe(messageId_));
  SendProbe();
  repeat_.start(kRepeatMs);
  window_.start(window_ms);
  return true;
}

void WsDiscovery::Stop() {
  window_.stop();
  repeat_.stop();
  if (socket_) {
    socket_->close();
    socket_->deleteLater();
    socket_ = nullptr;
  }
}

void WsDiscovery::SendProbe() {
  if (!socket_) return;
  if (!target_.isMulticast()) {
    socket_->writeDatagram(probe_, target_, port_);
    return;
  }
  // Out of every interface that can carry multicast, so that cameras on each LAN hear it.
  bool sent = false;
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
    const auto flags = iface.flags();
    if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
        !(flags & QNetworkInterface::CanMulticast) || (flags & QNetworkInterface::IsLoopBack))
      continue;
    bool ipv4 = false;
    for (const QNetworkAddressEntry& e : iface.addressEntries())
      ipv4 = ipv4 || e.ip().protocol() == QAbstractSocket::IPv4Protocol;
    if (!ipv4) continue;
    socket_->setMulticastInterface(iface);
    // writeDatagram returns -1 on failure; `|| sent` keeps true once any interface has taken the
    // probe.
    sent = socket_->writeDatagram(probe_, target_, port_) >= 0 || sent;
  }
  if (!sent) socket_->writeDatagram(probe_, target_, port_);  // the routing table's choice
}

void WsDiscovery::ReadAnswers() {
  // socket_ is checked on each pass because a CameraFound handler, called from Add, may call Stop.
  while (socket_ && socket_->hasPendingDatagrams()) {
    const qint64 size = socket_->pendingDatagramSize();
    // datagrams_ counts over the whole search; after kMaxDatagrams, reading into a null buffer
    // discards each datagram so the queue still empties.
    if (datagrams_ >= kMaxDatagrams || size < 0 || size > kMaxDatagramBytes) {
      socket_->readDatagram(nullptr, 0);  // dropped unread
      continue;
    }
    ++datagrams_;
    const QNetworkDatagram d = socket_->receiveDatagram(size);
    const QByteArray& data = d.data();
    for (ProbeMatch& m :
         ParseProbeMatches(std::string_view(data.constData(), static_cast<size_t>(data.size())), messageId_))
      Add(std::move(m), d.senderAddress());
  }
}

void WsDiscovery::Add(ProbeMatch match, const QHostAddress& sender) {
  // Keyed by endpoint, else by its first address, so the repeated probe and answers via several
  // interfaces give one camera; once kMaxCameras are listed, keys are no longer recorded.
  const QString key = match.endpoint.isEmpty() ? match.xaddrs.front() : match.endpoint;
  if (cameras_.size() >= kMaxCameras || !seen_.insert(key).second) return;
  DiscoveredCamera camera;
  bool v4 = false;
  const quint32 ipv4 = sender.toIPv4Address(&v4);  // an IPv4 sender may come mapped into IPv6
  camera.sender = v4 ? QHostAddress(ipv4).toString() : sender.toString();
  for (const QString& x : match.xaddrs) {
    // A host name in the address gives a null QHostAddress and is skipped: only a literal IP equal
    // to the sender's is taken.
    const QHostAddress host(QUrl(x).host());
    if (!host.isNull() && SameHost(host, sender)) {
      camera.deviceAddress = x;
      break;
    }
  }
  camera.match = std::move(match);
  cameras_.push_back(std::move(camera));
  emit CameraFound(static_cast<int>(cameras_.size()) - 1);
}

}  // namespace vigil::onvif
