// Entry point of the station: one per user; a later start brings the running one forward.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <cstdlib>

#include "app/MainForm.h"
#include "dialogs/Notifications.h"
#include "platform/FileLimits.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "settings/DebugLog.h"
#include "settings/Options.h"
#include "settings/SystemServices.h"

using namespace vigil;

namespace {

// The running station is found by the class name its main window has always had.
constexpr const char* kInstanceName = "NOXA_WIN_CLASS";

bool haveDisplay() {
  for (const char* var : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(var); v && *v) return true;
  return false;
}

void SetApplicationNames() {
  QCoreApplication::setApplicationName(QStringLiteral("vigil"));
  QCoreApplication::setApplicationVersion(QStringLiteral(VIGIL_VERSION));
}

// Reads the command line with a short-lived core application; exits on --help, --version
// and errors.
TStartOptions ParseCommandLine(int argc, char* argv[]) {
  QCoreApplication probe(argc, argv);
  SetApplicationNames();
  QCommandLineParser cli;
  cli.setApplicationDescription(QStringLiteral("Vigil video-surveillance station"));
  cli.addHelpOption();
  cli.addVersionOption();
  QCommandLineOption virtualCameras(QStringLiteral("virtual-cameras"),
                                    QStringLiteral("Add N virtual demo cameras."),
                                    QStringLiteral("N"));
  QCommandLineOption demoIfNoCamera(QStringLiteral("demo-if-no-camera"),
                                    QStringLiteral("Add four virtual cameras when no camera exists."));
  QCommandLineOption remotePort(QStringLiteral("remote-port"),
                                QStringLiteral("TCP port of the remote session server (default 9000)."),
                                QStringLiteral("port"), QStringLiteral("9000"));
  cli.addOption(virtualCameras);
  cli.addOption(remotePort);
  cli.addOption(demoIfNoCamera);
  cli.process(probe);

  TStartOptions options;
  options.DemoIfNoCamera = cli.isSet(demoIfNoCamera);
  if (cli.isSet(virtualCameras)) {
    bool ok = false;
    options.VirtualCameras = cli.value(virtualCameras).toInt(&ok);
    if (!ok || options.VirtualCameras < 0 || options.VirtualCameras > kCameraCount) {
      std::fprintf(stderr, "vigil: --virtual-cameras wants a number from 0 to %d\n", kCameraCount);
      std::exit(2);
    }
  }
  bool ok = false;
  options.RemotePort = cli.value(remotePort).toInt(&ok);
  if (!ok || options.RemotePort < 1 || options.RemotePort > 65535) {
    std::fprintf(stderr, "vigil: --remote-port wants a number from 1 to 65535\n");
    std::exit(2);
  }
  return options;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything opens a descriptor or starts a thread: the remote port's connection
  // budget is taken from this limit.
  RaiseOpenFileLimit();
#ifndef NDEBUG
  DebugLog.SetForceOn(true);
#endif
  CpuSampler();
  const bool offscreen = !haveDisplay();
  if (offscreen) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  // --help, --version and wrong options are answered before the display is touched, so
  // they print nothing but their answer.
  const TStartOptions options = ParseCommandLine(argc, argv);

  QApplication app(argc, argv);
  SetApplicationNames();
  // Ties the window to the installed desktop entry (its icon and name in the shell).
  QGuiApplication::setDesktopFileName(QStringLiteral("io.vigil.Station"));
  // The tray keeps the station alive while its window is hidden; only closing the main
  // window ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  SingleInstance instance(QString::fromLatin1(kInstanceName));
  QString error;
  const QByteArray activate = QByteArray::number(WM_ACTIVATE_INSTANCE);
  switch (instance.Start(activate, &error)) {
    case SingleInstance::Role::Secondary:
      if (!error.isEmpty()) DebugLog.Write(QStringLiteral("single instance: ") + error);
      DebugLog.Write(QStringLiteral("another station runs; it was asked to come forward"));
      return 0;
    case SingleInstance::Role::Failed:
      // Better a station without the one-instance check than none at all.
      DebugLog.Write(QStringLiteral("single instance: ") + error);
      std::fprintf(stderr, "vigil: %s\n", qPrintable(error));
      break;
    case SingleInstance::Role::Primary:
      DebugLog.Write(QStringLiteral("single instance: listening on ") +
                     QString::fromStdString(instance.SocketPath().string()));
      break;
  }
  if (offscreen || QApplication::platformName() == QLatin1String("offscreen"))
    std::fprintf(stderr, "vigil: no display; running offscreen\n");

  TfrmMain frmMain(options);
  QObject::connect(&instance, &SingleInstance::MessageReceived, &frmMain, [&](const QByteArray& m) {
    if (m == activate) PostNotification(WM_ACTIVATE_INSTANCE);
  });
  QObject::connect(&frmMain, &TfrmMain::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  TerminationSignals termination;
  QObject::connect(&termination, &TerminationSignals::Requested, &frmMain,
                   [&](int signo) { frmMain.CloseOnRequest(QStringLiteral("signal %1").arg(signo)); });
  frmMain.show();
  return QApplication::exec();
}
