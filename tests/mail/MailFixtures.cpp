/*
 * Starts the Python test servers, waits for them and parses their results for the mail and FTP
 * tests. Python comes from VIGIL_PYTHON or /usr/bin/python3, and scripts come from the source
 * tree's tests/mail. A PyServer's constructor blocks until the script has printed its port, plus
 * its CA with --starttls, and its destructor kills the process. The other helpers poll for marker
 * files, parse received mails through parse_mail.py, write random pictures and set a TOption to
 * send alarms to both servers.
 */
#include "MailFixtures.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <stdexcept>

#include "TempHome.h"
#include "settings/DebugLog.h"

namespace vigil::test {
namespace {

QString Python() {
  const char* python = std::getenv("VIGIL_PYTHON");
  return QString::fromUtf8(python ? python : "/usr/bin/python3");
}

// Resolves the script against the source tree, not the build folder.
QString Script(const char* name) { return Path(SourcePath(std::string("tests/mail/") + name)); }

}  // namespace

// The statics make one application for the whole process, created on the first call. argc and argv
// are static as well because QCoreApplication needs them to stay valid for its lifetime.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "test_mail";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

PyServer::PyServer(const QString& script, const QStringList& args) {
  // The script's stderr goes straight to the test output. Only stdout is read here, for its status
  // lines.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(Python(), QStringList{Script(script.toUtf8().constData())} + args);
  if (!process_.waitForStarted(10'000)) throw std::runtime_error("cannot start " + script.toStdString());
  // The script prints its lines once it listens; "PORT" comes last but for "CA".
  while (port_ == 0 || (args.contains(QStringLiteral("--starttls")) && ca_.isEmpty())) {
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(20'000))
        throw std::runtime_error(script.toStdString() + " did not start listening");
    }
    const QString line = QString::fromUtf8(process_.readLine()).trimmed();
    // "PORT 2525" gives mid(5) = "2525", so the port is 2525.
    if (line.startsWith(QStringLiteral("PORT "))) port_ = line.mid(5).toInt();
    if (line.startsWith(QStringLiteral("CA "))) ca_ = line.mid(3);
  }
}

PyServer::~PyServer() {
  // The process is killed rather than terminated, so a stalled server cannot delay the test's end.
  process_.kill();
  process_.waitForFinished(10'000);
}

// Polls every 10 ms, so a thread without an event loop can wait on a server's marker file.
bool WaitForFile(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

QJsonArray ParseMails(const std::filesystem::path& folder) {
  QProcess parser;
  parser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  parser.start(Python(), {Script("parse_mail.py"), Path(folder)});
  parser.waitForFinished(60'000);
  // A script that fails throws instead of returning an empty array, which could pass a size check
  // by accident.
  if (parser.exitCode() != 0) throw std::runtime_error("parse_mail.py failed");
  return QJsonDocument::fromJson(parser.readAllStandardOutput()).array();
}

// Counts the .json envelopes in the folder. The mail tests use this count as the number of mails
// the server received.
int MailCountIn(const std::filesystem::path& folder) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".json") ++n;
  return n;
}

QByteArray MakePicture(const std::filesystem::path& file, int size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (char& c : bytes) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
  WriteFile(file, bytes.toStdString());
  return bytes;
}

QString Path(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// A one-second interval for both FTP and email lets a test see an alarm go out quickly.
void SendAlarmsTo(TOption& o, const PyServer& ftp, const PyServer& smtp, const QString& ftpDir) {
  o.AlarmFTP = true;
  o.FTPAddr = QStringLiteral("127.0.0.1");
  o.FTPPort = ftp.port();
  o.FTPUser = QStringLiteral("alarm");
  o.FTPPswd = QStringLiteral("secret");
  o.FTPDir = ftpDir;
  o.FTPSecs = 1;
  o.AlarmEmail = true;
  o.EmailMode = 1;
  o.AccountMode = 2;
  o.SMTPAddr = QStringLiteral("127.0.0.1");
  o.SMTPPort = smtp.port();
  o.FromEmail = QStringLiteral("station@example.org");
  o.EmailTo = QStringLiteral("guard@example.org");
  o.EmailSecs = 1;
}

}  // namespace vigil::test
