// Finds ONVIF cameras on the local network: a WS-Discovery probe to the multicast group on
// every interface that can carry it, answers collected for a few seconds, each camera listed
// once. Runs on the creator's thread (Qt socket notifier); whoever is on the LAN can answer,
// so answers are bounded in size, number and kind, and only answers to our probe count.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <set>
#include <vector>

#include "platform/onvif/OnvifMessages.h"

class QUdpSocket;

namespace vigil::onvif {

struct DiscoveredCamera {
  ProbeMatch match;
  QString sender;  // the address the answer came from
  // The match's device address on the sender's own host; empty when it names only other
  // hosts (then nothing is sent there: a LAN neighbour could point us anywhere).
  QString deviceAddress;
};

class WsDiscovery : public QObject {
  Q_OBJECT
 public:
  static constexpr size_t kMaxCameras = 64;
  static constexpr int kMaxDatagrams = 1024;  // read per search; the rest are dropped unread

  explicit WsDiscovery(QObject* parent = nullptr);
  ~WsDiscovery() override;

  // Where the probe goes: the multicast group (the default) or one unicast address.
  void SetTarget(const QHostAddress& address, quint16 port);
  // Sends the probe (twice, as UDP may lose one) and collects answers for `window_ms`. A
  // search under way starts over. False when no socket could be opened.
  bool Start(int window_ms = 3000);
  void Stop();
  bool Running() const { return window_.isActive(); }
  const std::vector<DiscoveredCamera>& Cameras() const { return cameras_; }

 signals:
  void CameraFound(int index);  // Cameras()[index]
  void Finished();

 private:
  void SendProbe();
  void ReadAnswers();
  void Add(ProbeMatch match, const QHostAddress& sender);

  QUdpSocket* socket_ = nullptr;
  QHostAddress target_{QString::fromLatin1(kDiscoveryGroup)};
  quint16 port_ = kDiscoveryPort;
  QString messageId_;
  QByteArray probe_;
  QTimer window_, repeat_;
  int datagrams_ = 0;
  std::set<QString> seen_;
  std::vector<DiscoveredCamera> cameras_;
};

}  // namespace vigil::onvif
