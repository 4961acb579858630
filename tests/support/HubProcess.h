// vigil-hub's traversal server on a loopback address of its own (127.x.y.z, so parallel tests
// never share port 9601), from the build folder (VIGIL_BUILD_DIR); killed when this goes.
#pragma once

#include <QProcess>
#include <QString>

namespace vigil::test {

class HubProcess {
 public:
  HubProcess();
  ~HubProcess();
  HubProcess(const HubProcess&) = delete;
  HubProcess& operator=(const HubProcess&) = delete;

  QString address;
  bool started = false;
  // What the hub wrote to standard error so far.
  QString Log();

 private:
  QProcess process_;
  QString log_;
};

}  // namespace vigil::test
