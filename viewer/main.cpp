// vigil-viewer: watches a station's cameras in a window. Given --account, --nat-id or --tcp it
// connects at once; otherwise it offers the last connection in its connect dialog.
// The headless mode, for scripts:
//   vigil-viewer --headless (--nat-id ID --hub HOST | --tcp HOST[:PORT]) --user U
//                --password P --cameras 1,3 --seconds S --out DIR
// It logs in, prints the reply, writes each frame as DIR/camN/NNNNNN.jpg with a line in
// DIR/frames.csv, prints a summary and exits 0 when the login succeeded and (over NAT)
// frames of every requested camera arrived. What it keeps is bounded (--max-fps frames of a
// camera in a second, --max-mb in all, --seconds at most an hour): a station may send anything.
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <cstdio>

#include "platform/TerminationSignals.h"
#include "viewer/FrameStore.h"
#include "viewer/FrmViewer.h"
#include "viewer/HeadlessViewer.h"

namespace {

using vigil::viewer::TOutcome;

// kNoFrames applies only to a successful NAT login in which some requested camera sent nothing.
// kUsage also covers a frame store that cannot be opened.
enum Exit { kOk = 0, kRefused = 1, kUsage = 2, kUnreachable = 3, kNoFrames = 4, kFailed = 5 };
// Upper bound for --seconds, also quoted in its usage message.
constexpr double kMaxSeconds = 3600;

// One direct write per line to stderr, prefixed with the program name.
void Say(const QString& line) {
  const QByteArray text = "vigil-viewer: " + line.toUtf8() + "\n";
  (void)!::write(STDERR_FILENO, text.constData(), static_cast<size_t>(text.size()));
}

// Writes unprefixed to stdout, keeping the reply and summary lines apart from progress for
// scripts.
void Out(const QString& line) {
  const QByteArray text = line.toUtf8() + "\n";
  (void)!::write(STDOUT_FILENO, text.constData(), static_cast<size_t>(text.size()));
}

// Nearest rank with rounding. For example, with {10, 20, 30, 40} and p 0.5, the index is
// 0.5·3+0.5=2, giving 30; with p 0.99, the index is 3.47, truncated to 3, giving 40. An empty list
// gives -1. The vector is taken by value, so the caller's order is untouched.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

// "HOST[:PORT]"; the port stays as it is when not given.
bool SplitAddress(const QString& where, QString& host, quint16& port) {
  // The last colon splits, so a host keeps any earlier colons. "host:" and "host:0" fail, because
  // an empty or out-of-range port is rejected.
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
  // Scans the raw arguments, because the application object must exist before Qt's parser can run.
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
  const QCommandLineOption seconds("seconds", "Seconds to watch after the login (at most 3600).", "S", "10");
  const QCommandLineOption out("out", "Folder for the frames and frames.csv.", "DIR");
  const QCommandLineOption maxFps("max-fps", "Frames of one camera kept in any second; the rest are dropped.", "N",
                                  QString::number(vigil::viewer::TStoreLimits{}.maxFramesPerSecond));
  const QCommandLineOption maxMb("max-mb", "Megabytes written at most; then the viewer stops.", "MB",
                                 QString::number(vigil::viewer::TStoreLimits{}.maxBytes >> 20));
  const QCommandLineOption noRelay("no-relay", "Never carry the link through the hub's relay.");
  const QCommandLineOption account("account", "Window: the station's account name at the account service.", "NAME");
  const QCommandLineOption accountPassword("account-password", "Window: that account's password.", "P");
  const QCommandLineOption service("service", "Window: address of the account service.", "URL");
  cli.addOptions({headless, natId, hub, tcp, user, password, cameras, seconds, out, maxFps, maxMb, noRelay, account,
                  accountPassword, service});
  // process() prints help or the version and exits, and also exits on an unknown option.
  cli.process(app);
  const auto usage = [](const QString& why) {
    Say(why);
    return kUsage;
  };

  if (!cli.isSet(headless)) {
    // Reached when the raw scan chose QCoreApplication but the parser did not set --headless, for
    // example when "--headless" was the value of another option.
    if (!qobject_cast<QApplication*>(&app)) return usage(QStringLiteral("a window cannot be opened with these options"));
    vigil::viewer::TfrmViewer window;
    window.logLine = Say;
    // A signal ends the viewer as closing the window does: QUIT to the station, settings kept.
    vigil::TerminationSignals termination;
    // Quitting the loop lets main return normally, so the window is destroyed as on closing.
    QObject::connect(&termination, &vigil::TerminationSignals::Requested, &app, [&] { app.quit(); });
    window.show();
    // When several options are given, --account takes precedence over --nat-id, and --nat-id over
    // --tcp.
    if (cli.isSet(account) || cli.isSet(natId) || cli.isSet(tcp)) {
      vigil::viewer::TConnectTarget target;
      target.mode = cli.isSet(account) ? vigil::viewer::TConnectMode::Account
                    : cli.isSet(natId) ? vigil::viewer::TConnectMode::NatId
                                       : vigil::viewer::TConnectMode::Tcp;
      target.account = cli.value(account);
      target.accountPassword = cli.value(accountPassword);
      target.serviceUrl = cli.value(service);
      // Without --hub, the target's default hub stays.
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
  // Exactly one of --nat-id and --tcp is allowed; both or neither is a usage error.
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
  // 0 is allowed: the collection timer then ends the session as soon as the reply arrives.
  options.seconds = cli.value(seconds).toDouble(&ok);
  if (!ok || options.seconds < 0 || options.seconds > kMaxSeconds)
    return usage(QStringLiteral("--seconds wants a number from 0 to %1").arg(kMaxSeconds));
  vigil::viewer::TStoreLimits limits;
  limits.maxFramesPerSecond = cli.value(maxFps).toInt(&ok);
  if (!ok || limits.maxFramesPerSecond < 1 || limits.maxFramesPerSecond > 1000)
    return usage(QStringLiteral("--max-fps wants a number from 1 to 1000"));
  const int megabytes = cli.value(maxMb).toInt(&ok);
  if (!ok || megabytes < 1 || megabytes > 1'000'000) return usage(QStringLiteral("--max-mb wants a number from 1 to 1000000"));
  // Converts megabytes to bytes, so 100 becomes 104857600.
  limits.maxBytes = static_cast<qint64>(megabytes) << 20;
  options.allowRelay = !cli.isSet(noRelay);
  if (!cli.isSet(out)) return usage(QStringLiteral("--out DIR is needed"));
  vigil::viewer::TFrameStore store(QDir(cli.value(out)), options.cameras, limits);
  if (QString error; !store.Open(&error)) return usage(error);

  auto client = nat ? vigil::viewer::MakeNatClient(options) : vigil::viewer::MakeTcpClient(options);
  client->say = Say;
  bool stopping = false;
  // Stops once, at the first frame the store reports as Full. Stop is queued so it does not run
  // inside the callback that delivered the frame.
  client->onFrame = [&](const vigil::viewer::TFrameEvent& f) {
    if (store.Add(f) != vigil::viewer::TFrameStore::TKept::Full || stopping) return;
    // Full for good: the session ends rather than receive what it cannot keep.
    stopping = true;
    Say(QStringLiteral("%1 MB written, the most --max-mb allows: stopping").arg(store.BytesUsed() >> 20));
    QMetaObject::invokeMethod(client.get(), [&] { client->Stop(); }, Qt::QueuedConnection);
  };
  // Every outcome sets the code in the finished handler; kFailed is only the starting value.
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
                     // The rate divides by the requested seconds, not by the time actually
                     // watched; with seconds 0 it prints 0.00.
                     for (int n : options.cameras) {
                       const auto c = store.Figures(n);
                       Out(QStringLiteral("camera %1: %2 frames, %3 bytes, %4 fps, delay median %5 ms p99 %6 ms%7")
                               .arg(n)
                               .arg(c.frames)
                               .arg(c.bytes)
                               .arg(options.seconds > 0 ? c.frames / options.seconds : 0.0, 0, 'f', 2)
                               .arg(Percentile(c.delaysMs, 0.5), 0, 'f', 1)
                               .arg(Percentile(c.delaysMs, 0.99), 0, 'f', 1)
                               .arg(c.dropped ? QStringLiteral(", %1 dropped").arg(c.dropped) : QString()));
                       // Checked only over NAT, since a TCP client never receives frames.
                       if (code == kOk && nat && c.frames == 0) {
                         Say(QStringLiteral("no frame of camera %1 arrived").arg(n));
                         code = kNoFrames;
                       }
                     }
                     // A write failure turns only a success into kFailed; a worse code stays.
                     if (store.WriteFailed()) {
                       Say(QStringLiteral("some frames could not be written to ") + cli.value(out));
                       if (code == kOk) code = kFailed;
                     }
                     app.quit();
                   });
  // The handler quits the loop after the summary, so exec returns and the stored code becomes the
  // exit status.
  client->Start();
  app.exec();
  return code;
}
