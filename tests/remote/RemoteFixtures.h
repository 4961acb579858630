// Fixtures of the remote tests: a NAT channel stand-in that records what the station sends,
// the spyne account service on a free loopback port, and a capture of the debug log.
#pragma once

#include "LogCapture.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <filesystem>
#include <string>
#include <vector>

#include "remote/RemoteUsers.h"

namespace vigil::test {

// A channel that takes every message (or refuses them, when `accept` is false) and counts
// the requests to end its link.
class RecordingLink final : public remote::TNatLink {
 public:
  struct Message {
    std::string bytes;
    uint8_t type;
  };
  bool SendData(const void* pBuf, int nLen, uint8_t nType) override {
    sent.push_back({std::string(static_cast<const char*>(pBuf), static_cast<size_t>(nLen)), nType});
    return accept;
  }
  void EndLink() override { ++ended; }
  QString PeerAddress() override { return peer; }
  std::vector<Message> sent;
  bool accept = true;
  int ended = 0;
  QString peer;
};

// The spyne service of tests/remote/spyne_service.py; killed when this goes.
class SpyneService {
 public:
  // `accounts`: JSON text of the accounts file.
  explicit SpyneService(const std::filesystem::path& folder, const std::string& accounts =
                                                                  R"({"station": {"password": "net-pw", "id": 7}})");
  ~SpyneService();
  int port() const { return port_; }
  QString Url() const;
  // Replaces the control file (see the script).
  void Control(const QJsonObject& control);
  // Every call so far, in order.
  QJsonArray Calls() const;
  std::vector<QJsonObject> CallsOf(const QString& op) const;

 private:
  std::filesystem::path folder_;
  QProcess process_;
  int port_ = 0;
};

}  // namespace vigil::test
