/*
 * Runs the Python spyne service as a child process and talks to it only through files in one
 * folder. The constructor writes the accounts, control and call-log files, starts the script with
 * their paths, and reads its standard output until a "PORT n" line gives the listening port.
 * Control replaces the control file through a temporary file and a rename, so a reader sees either
 * the old file or the new one whole. Calls and CallsOf read the JSON-lines call log back, and the
 * destructor kills the process.
 */
#include "RemoteFixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <cstdlib>
#include <stdexcept>

#include "TempHome.h"
#include "settings/DebugLog.h"

namespace vigil::test {

SpyneService::SpyneService(const std::filesystem::path& folder, const std::string& accounts) : folder_(folder) {
  WriteFile(folder / "accounts.json", accounts);
  WriteFile(folder / "control.json", "{}");
  WriteFile(folder / "calls.jsonl", "");
  // VIGIL_PYTHON picks the interpreter; without it /usr/bin/python3 runs.
  const char* python = std::getenv("VIGIL_PYTHON");
  // The script's stderr goes straight to the test's stderr, while stdout stays readable for the
  // PORT line.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QString::fromLocal8Bit(python ? python : "/usr/bin/python3"),
                 {QString::fromStdString(SourcePath("tests/remote/spyne_service.py").string()), "--accounts",
                  QString::fromStdString((folder / "accounts.json").string()), "--log",
                  QString::fromStdString((folder / "calls.jsonl").string()), "--control",
                  QString::fromStdString((folder / "control.json").string())});
  if (!process_.waitForStarted(10'000)) throw std::runtime_error("cannot start spyne_service.py");
  // Lines that do not start with "PORT " are skipped. For example, "PORT 40123" sets port_ to
  // 40123. A number that fails to parse gives 0 and keeps the loop going, and each wait for more
  // output throws after 30 s.
  while (port_ == 0) {
    while (!process_.canReadLine())
      if (!process_.waitForReadyRead(30'000)) throw std::runtime_error("spyne_service.py did not start listening");
    const QString line = QString::fromUtf8(process_.readLine()).trimmed();
    if (line.startsWith(QStringLiteral("PORT "))) port_ = line.mid(5).toInt();
  }
}

SpyneService::~SpyneService() {
  // Waiting after the kill lets the process end before the folder it writes to goes away.
  process_.kill();
  process_.waitForFinished(10'000);
}

QString SpyneService::Url() const {
  return QStringLiteral("http://127.0.0.1:%1/WebService/ClientService.asmx").arg(port_);
}

void SpyneService::Control(const QJsonObject& control) {
  WriteFile(folder_ / "control.json.new", QJsonDocument(control).toJson().toStdString());
  std::filesystem::rename(folder_ / "control.json.new", folder_ / "control.json");
}

QJsonArray SpyneService::Calls() const {
  QJsonArray calls;
  // Blank lines, such as the one after the final newline, are skipped. A line that is not a JSON
  // object is appended as an empty object.
  for (const QByteArray& line : QByteArray::fromStdString(ReadFile(folder_ / "calls.jsonl")).split('\n'))
    if (!line.trimmed().isEmpty()) calls.append(QJsonDocument::fromJson(line).object());
  return calls;
}

std::vector<QJsonObject> SpyneService::CallsOf(const QString& op) const {
  std::vector<QJsonObject> found;
  for (const auto& c : Calls())
    if (c.toObject().value("op").toString() == op) found.push_back(c.toObject());
  return found;
}

}  // namespace vigil::test
