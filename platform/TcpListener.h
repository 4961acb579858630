// A listening TCP socket that hands over each accepted descriptor. Qt's server takes an
// accept that fails for want of descriptors for a passing error and polls the socket again at
// once, so a process at its open-file limit spins a core and serves nobody; this one stops
// watching, says so, and waits until its owner has made room.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "platform/UniqueFd.h"

class QSocketNotifier;

namespace vigil {

class TcpListener : public QObject {
 public:
  explicit TcpListener(QObject* parent = nullptr);
  ~TcpListener() override;

  // Binds and listens; QHostAddress::Any takes IPv6 and IPv4 (IPv4 alone where the system
  // has no IPv6). False with `error` set.
  bool Listen(const QHostAddress& address, quint16 port, int backlog, QString* error);
  quint16 Port() const;
  // Watches again after onOutOfDescriptors.
  void Resume();
  bool Paused() const;

  // Each new connection: a non-blocking, close-on-exec descriptor.
  std::function<void(UniqueFd)> onAccepted;
  // An accept failed for want of descriptors (or kernel memory); watching has stopped until
  // Resume().
  std::function<void()> onOutOfDescriptors;

 private:
  void AcceptSome();

  UniqueFd fd_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vigil
