// An ONVIF camera for tests: tests/support/onvif_camera.py (a plain HTTP server and a
// WS-Discovery responder written apart from our client) on free loopback ports.
#pragma once

#include <QProcess>
#include <QStringList>
#include <string>

namespace vigil::test {

class OnvifCamera {
 public:
  struct Options {
    std::string main, sub;  // the stream addresses its profiles give
    std::string user = "admin", password = "cam-secret";  // empty user: no password asked
    std::string bind = "127.0.0.1";
    std::string discovery = "unicast";  // unicast, multicast or off
    double clockOffsetS = 0;
    std::string maker = "Simcam", model = "SC-2000";
    std::string hostile;  // see onvif_camera.py
  };

  explicit OnvifCamera(const Options& options);
  ~OnvifCamera();
  OnvifCamera(const OnvifCamera&) = delete;
  OnvifCamera& operator=(const OnvifCamera&) = delete;

  int httpPort() const { return httpPort_; }
  int discoveryPort() const { return discoveryPort_; }
  QString DeviceAddress() const;
  // The lines "CALL <operation> <ok|denied>" and "PROBE from <address>" said so far.
  QStringList Calls();

 private:
  QProcess process_;
  std::string bind_;
  int httpPort_ = 0, discoveryPort_ = 0;
  QStringList lines_;
};

}  // namespace vigil::test
