/*
 * Starts the vigil-hub program from the build folder on a random loopback address and waits up to
 * ten seconds for it to log that it is listening, setting started when it does. Log collects
 * everything the hub writes to standard error, so later reads see the full history. The destructor
 * kills the process and waits for it to end.
 */
#include "HubProcess.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>

namespace vigil::test {

HubProcess::HubProcess() {
  auto* r = QRandomGenerator::global();
  address = QStringLiteral("127.%1.%2.%3").arg(r->bounded(1, 255)).arg(r->bounded(256)).arg(r->bounded(2, 255));
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  process_.start(QString::fromLocal8Bit(qgetenv("VIGIL_BUILD_DIR")) + QStringLiteral("/vigil-hub"),
                 {QStringLiteral("--listen"), address, QStringLiteral("--expire-after"), QStringLiteral("60"),
                  // The traversal server alone.
                  QStringLiteral("--http-port"), QStringLiteral("0")});
  // If the process never starts, started stays false, and it is left to the test to check that
  // flag.
  if (!process_.waitForStarted(10'000)) return;
  const QDeadlineTimer deadline(10'000);
  while (!deadline.hasExpired() && !started) {
    // Polls in 100 ms steps until the log shows "listening" or the deadline passes.
    process_.waitForReadyRead(100);
    started = Log().contains(QStringLiteral("listening"));
  }
}

HubProcess::~HubProcess() {
  process_.kill();
  process_.waitForFinished(10'000);
}

QString HubProcess::Log() {
  // readAllStandardError consumes what it returns, so the text is appended to log_ to keep the
  // whole history.
  log_ += QString::fromUtf8(process_.readAllStandardError());
  return log_;
}

}  // namespace vigil::test
