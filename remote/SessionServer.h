// The direct (TCP) transport of the session protocol: one I/O thread with its own event loop
// serves every connection, so a thousand idle viewers cost a socket each and no thread.
// A line longer than maxLineBytes, or a connection without a complete line for idleMs, is
// closed. Connections are capped per address and in total below the process's descriptor
// budget: a full table makes room by closing the quietest connection of the address that
// holds the most, and when the process runs out of descriptors anyway the quietest
// connections go and accepting pauses briefly, so a viewer is always served.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QThread>
#include <cstdint>
#include <memory>

#include "remote/RemoteUsers.h"

namespace vigil::remote {

struct TSessionLimits {
  int maxLineBytes = 8 * 1024;
  int idleMs = 120'000;
  int maxConnections = 4096;
  int maxPerAddress = 32;             // an IPv6 /64 counts as one address
  int sweepMs = 1'000;                // how often silent connections are looked for
  qint64 maxUnsentBytes = 64 * 1024;  // a peer that never reads its replies is dropped
  int outOfDescriptorsDrop = 32;      // connections closed when an accept finds no descriptor
  int outOfDescriptorsPauseMs = 100;  // and how long accepting rests then
};

// The most connections the server keeps when the process may open `openFiles` descriptors:
// a quarter of them, and at least 256, stay for cameras, recordings, threads and libraries.
int ConnectionBudget(long openFiles);

class TSessionWorker;

class TSessionServer : public QObject {
  Q_OBJECT
 public:
  explicit TSessionServer(std::shared_ptr<TRemoteUsers> users, TSessionLimits limits = {},
                          QObject* parent = nullptr);
  ~TSessionServer() override;  // closes every connection, ends the thread

  // Starts listening (once; later calls answer the first result). False with a debug line
  // when the port cannot be bound.
  bool Start(const QHostAddress& address = QHostAddress::Any, quint16 port = 9000);
  bool Listening() const { return listening_; }
  quint16 Port() const { return port_; }
  // Closes a connection by id (any thread); nothing when it is gone.
  void CloseConnection(uint64_t id);
  // Open connections now (waits for the I/O thread).
  int ConnectionCount() const;

 private:
  std::shared_ptr<TRemoteUsers> users_;
  TSessionLimits limits_;
  QThread thread_;
  TSessionWorker* worker_ = nullptr;  // lives on thread_, deleted there
  bool started_ = false;
  bool listening_ = false;
  quint16 port_ = 0;
};

}  // namespace vigil::remote
