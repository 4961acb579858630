/*
 * Runs onvif_camera.py under Python with flags built from Options and reads its first output line
 * to learn the HTTP and discovery ports it chose. The sub-stream, user and password, and hostile
 * flags are passed only when they are non-empty. Standard error goes straight to the test's own
 * output, while standard output carries the ready line and later the call records that Calls
 * gathers. The destructor closes the script's input, waits five seconds for it to exit, and kills
 * it only if it has not.
 */
#include "OnvifCamera.h"

#include <QRegularExpression>
#include <cstdlib>
#include <stdexcept>

#include "TempHome.h"

namespace vigil::test {

OnvifCamera::OnvifCamera(const Options& o) : bind_(o.bind) {
  const auto q = [](const std::string& s) { return QString::fromStdString(s); };
  QStringList args{q(SourcePath("tests/support/onvif_camera.py").string()), QStringLiteral("--main"), q(o.main),
                   QStringLiteral("--bind"), q(o.bind), QStringLiteral("--discovery"), q(o.discovery),
                   QStringLiteral("--clock-offset"), QString::number(o.clockOffsetS), QStringLiteral("--maker"),
                   q(o.maker), QStringLiteral("--model"), q(o.model)};
  if (!o.sub.empty()) args << QStringLiteral("--sub") << q(o.sub);
  if (!o.user.empty()) args << QStringLiteral("--user") << q(o.user) << QStringLiteral("--password") << q(o.password);
  if (!o.hostile.empty()) args << QStringLiteral("--hostile") << q(o.hostile);
  // VIGIL_PYTHON picks the interpreter; without it, /usr/bin/python3 is used.
  const char* python = std::getenv("VIGIL_PYTHON");
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QString::fromUtf8(python ? python : "/usr/bin/python3"), args);
  if (!process_.waitForStarted(10'000)) throw std::runtime_error("cannot start onvif_camera.py");
  // Waits only for a complete line, with each wait bounded at 20 seconds; if a wait runs out, the
  // constructor throws.
  while (!process_.canReadLine())
    if (!process_.waitForReadyRead(20'000)) throw std::runtime_error("onvif_camera.py went silent");
  const QString ready = QString::fromUtf8(process_.readLine()).trimmed();
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("^READY http=(\\d+) discovery=(\\d+)$")).match(ready);
  // Anything other than the exact READY line is reported in the exception, so a failed start shows
  // what the script said.
  if (!m.hasMatch()) throw std::runtime_error("onvif_camera.py said: " + ready.toStdString());
  httpPort_ = m.captured(1).toInt();
  discoveryPort_ = m.captured(2).toInt();
}

OnvifCamera::~OnvifCamera() {
  // Closing standard input is the first signal to stop; a kill follows only if the script has not
  // exited within five seconds.
  process_.closeWriteChannel();
  if (!process_.waitForFinished(5'000)) {
    process_.kill();
    process_.waitForFinished(5'000);
  }
}

QString OnvifCamera::DeviceAddress() const {
  return QStringLiteral("http://%1:%2/onvif/device_service").arg(QString::fromStdString(bind_)).arg(httpPort_);
}

QStringList OnvifCamera::Calls() {
  // Waits up to 50 ms for new output, then moves each complete line into lines_, so repeated calls
  // return everything seen so far.
  process_.waitForReadyRead(50);
  while (process_.canReadLine()) lines_ << QString::fromUtf8(process_.readLine()).trimmed();
  return lines_;
}

}  // namespace vigil::test
