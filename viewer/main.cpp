// vigil-viewer: watches a station's cameras in a window. Given --account, --nat-id or --tcp it
// connects at once; otherwise it offers the last connection in its connect dialog.
// The headless mode, for scripts:
//   vigil-viewer --headless (--nat-id ID --hub HOST | --tcp HOST[:PORT]) --user U
//                --password P --cameras 1,3 --seconds S --out DIR
// It logs in, prints the reply, writes each frame as DIR/camN/NNNNNN.jpg with a line in
// DIR/frames.csv, prints a summary and exits 0 when the login succeeded and (over NAT)
// frames of every requested camera arrived.
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/TerminationSignals.h"
#include "viewer/FrmViewer.h"
#include "viewer/HeadlessViewer.h"

namespace {

using vigil::viewer::TOutcome;

enum Exit { kOk = 0, kRefused = 1, kUsage = 2, kUnreachable = 3, kNoFrames = 4, kFailed = 5 };

void Say(const QString& line) {
  const QByteArray text = "vigil-viewer: " + line.toUtf8() + "\n";
  (void)!::write(STDERR_FILENO, text.constData(), static_cast<size_t>(text.size()));
}

void Out(const QString& line) {
  const QByteArray text = line.toUtf8() + "\n";
  (void)!::write(STDOUT_FILENO, text.constData(), static_cast<size_t>(text.size()));
}

struct CameraFigures {
  int frames = 0;
  qint64 bytes = 0;
  std::vector<double> delaysMs;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

// "HOST[:PORT]"; the port stays as it is when not given.
bool SplitAddress(const QString& where, QString& host, quint16& port) {
  const qsizetype colon = where.lastIndexOf(QLatin1Char(':'));
  host = colon < 0 ? where : where.left(colon);
  if (colon < 0) return true;
  bool ok = false;
  const int n = where.mid(colon + 1).toInt(&ok);
  if (!ok || n < 1 || n > 65535) return false;
  port = static_cast<quint16>(n);
  return true;
}

// Scripts, and --help or --version (help2man runs it for the manual page), need no display.
bool WithoutDisplay(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--headless" || a == "--help" || a == "-h" || a == "--help-all" || a == "--version" || a == "-v")
      return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The window needs QApplication, scripts must run without a display.
  std::unique_ptr<QCoreApplication> application =
      WithoutDisplay(argc, argv) ? std::make_unique<QCoreApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);
  QCoreApplication& app = *application;
  QCoreApplication::setOrganizationName(QStringLiteral("Vigil"));
  QCoreApplication::setApplicationName(QStringLiteral("vigil-viewer"));
  QCoreApplication::setApplicationVersion(QStringLiteral(VIGIL_VERSION));
  QCommandLineParser cli;
  cli.setApplicationDescription(QStringLiteral("Watches the cameras of a Vigil station."));
  cli.addHelpOption();
  cli.addVersionOption();
  const QCommandLineOption headless("headless", "Record frames to a folder instead of showing them.");
  const QCommandLineOption natId("nat-id", "ID of one of the station's NAT channels.", "ID");
  const QCommandLineOption hub("hub", "Host of vigil-hub (traversal server).", "HOST");
  const QCommandLineOption tcp("tcp", "Reach the station directly over TCP.", "HOST[:PORT]");
  const QCommandLineOption user("user", "User name.", "U");
  const QCommandLineOption password("password", "Password (remote access password over NAT).", "P");
  const QCommandLineOption cameras("cameras", "Cameras to watch, e.g. 1,3.", "LIST", "1");
  const QCommandLineOption seconds("seconds", "Seconds to watch after the login.", "S", "10");
  const QCommandLineOption out("out", "Folder for the frames and frames.csv.", "DIR");
  const QCommandLineOption noRelay("no-relay", "Never carry the link through the hub's relay.");
  const QCommandLineOption account("account", "Window: the station's account name at the account service.", "NAME");
  const QCommandLineOption accountPassword("account-password", "Window: that account's password.", "P");
  const QCommandLineOption service("service", "Window: address of the account service.", "URL");
  cli.addOptions({headless, natId, hub, tcp, user, password, cameras, seconds, out, noRelay, account, accountPassword,
                  service});
  cli.process(app);
  const auto usage = [](const QString& why) {
    Say(why);
    return kUsage;
  };

  if (!cli.isSet(headless)) {
    if (!qobject_cast<QApplication*>(&app)) return usage(QStringLiteral("a window cannot be opened with these options"));
    vigil::viewer::TfrmViewer window;
    window.logLine = Say;
    // A signal ends the viewer as closing the window does: QUIT to the station, settings kept.
    vigil::TerminationSignals termination;
    QObject::connect(&termination, &vigil::TerminationSignals::Requested, &app, [&] { app.quit(); });
    window.show();
    if (cli.isSet(account) || cli.isSet(natId) || cli.isSet(tcp)) {
      vigil::viewer::TConnectTarget target;
      target.mode = cli.isSet(account) ? vigil::viewer::TConnectMode::Account
                    : cli.isSet(natId) ? vigil::viewer::TConnectMode::NatId
                                       : vigil::viewer::TConnectMode::Tcp;
      target.account = cli.value(account);
      target.accountPassword = cli.value(accountPassword);
      target.serviceUrl = cli.value(service);
      if (cli.isSet(hub)) target.hub = cli.value(hub);
      target.natId = cli.value(natId);
      if (cli.isSet(tcp) && !SplitAddress(cli.value(tcp), target.tcpHost, target.tcpPort))
        return usage(QStringLiteral("bad port in --tcp ") + cli.value(tcp));
      target.user = cli.value(user);
      target.password = cli.value(password);
      target.cameras = vigil::viewer::ParseCameraList(cli.value(cameras));
      window.ConnectTo(target);
    } else {
      window.OfferLastConnection();
    }
    return app.exec();
  }

  vigil::viewer::TViewerOptions options;
  const bool nat = cli.isSet(natId);
  if (nat == cli.isSet(tcp)) return usage(QStringLiteral("give either --nat-id with --hub, or --tcp"));
  if (nat) {
    if (!cli.isSet(hub)) return usage(QStringLiteral("--nat-id needs --hub"));
    options.natId = cli.value(natId);
    options.hub = cli.value(hub);
  } else {
    if (!SplitAddress(cli.value(tcp), options.tcpHost, options.tcpPort))
      return usage(QStringLiteral("bad port in --tcp ") + cli.value(tcp));
  }
  options.user = cli.value(user);
  options.password = cli.value(password);
  options.cameras = vigil::viewer::ParseCameraList(cli.value(cameras));
  if (options.cameras.empty()) return usage(QStringLiteral("--cameras wants numbers 1 to 9, e.g. 1,3"));
  bool ok = false;
  options.seconds = cli.value(seconds).toDouble(&ok);
  if (!ok || options.seconds < 0 || options.seconds > 86400) return usage(QStringLiteral("bad --seconds"));
  options.allowRelay = !cli.isSet(noRelay);
  if (!cli.isSet(out)) return usage(QStringLiteral("--out DIR is needed"));
  const QDir dir(cli.value(out));
  if (!QDir().mkpath(dir.path())) return usage(QStringLiteral("cannot create ") + dir.path());
  QFile csv(dir.filePath(QStringLiteral("frames.csv")));
  if (!csv.open(QIODevice::WriteOnly | QIODevice::Truncate)) return usage(QStringLiteral("cannot write frames.csv"));
  csv.write("camera,bytes,delay_ms,arrival_us\n");

  auto client = nat ? vigil::viewer::MakeNatClient(options) : vigil::viewer::MakeTcpClient(options);
  client->say = Say;
  std::map<int, CameraFigures> figures;
  bool writeFailed = false;
  client->onFrame = [&](const vigil::viewer::TFrameEvent& f) {
    CameraFigures& c = figures[f.camera];
    ++c.frames;
    c.bytes += f.jpeg.size();
    const QString camDir = dir.filePath(QStringLiteral("cam%1").arg(f.camera));
    QDir().mkpath(camDir);
    QFile file(camDir + QStringLiteral("/%1.jpg").arg(c.frames, 6, 10, QLatin1Char('0')));
    if (!file.open(QIODevice::WriteOnly) || file.write(f.jpeg) != f.jpeg.size()) writeFailed = true;
    QString delay;
    if (f.captureUs > 0) {
      const double ms = static_cast<double>(f.arrivalUs - f.captureUs) / 1000.0;
      c.delaysMs.push_back(ms);
      delay = QString::number(ms, 'f', 3);
    }
    csv.write(QStringLiteral("%1,%2,%3,%4\n").arg(f.camera).arg(f.jpeg.size()).arg(delay).arg(f.arrivalUs).toUtf8());
  };
  int code = kFailed;
  QObject::connect(client.get(), &vigil::viewer::TViewerClient::finished, &app,
                   [&](TOutcome outcome, const QString& message) {
                     if (!message.isEmpty()) Say(message);
                     if (!client->reply.isNull()) Out(QStringLiteral("reply: ") + client->reply);
                     switch (outcome) {
                       case TOutcome::LoggedIn: code = kOk; break;
                       case TOutcome::Refused: code = kRefused; break;
                       case TOutcome::HubUnreachable:
                       case TOutcome::Unreachable: code = kUnreachable; break;
                       case TOutcome::Failed: code = kFailed; break;
                     }
                     for (int n : options.cameras) {
                       const CameraFigures& c = figures[n];
                       Out(QStringLiteral("camera %1: %2 frames, %3 bytes, %4 fps, delay median %5 ms p99 %6 ms")
                               .arg(n)
                               .arg(c.frames)
                               .arg(c.bytes)
                               .arg(options.seconds > 0 ? c.frames / options.seconds : 0.0, 0, 'f', 2)
                               .arg(Percentile(c.delaysMs, 0.5), 0, 'f', 1)
                               .arg(Percentile(c.delaysMs, 0.99), 0, 'f', 1));
                       if (code == kOk && nat && c.frames == 0) {
                         Say(QStringLiteral("no frame of camera %1 arrived").arg(n));
                         code = kNoFrames;
                       }
                     }
                     if (writeFailed) {
                       Say(QStringLiteral("some frames could not be written to ") + dir.path());
                       if (code == kOk) code = kFailed;
                     }
                     app.quit();
                   });
  client->Start();
  app.exec();
  return code;
}
