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
  const char* python = std::getenv("VIGIL_PYTHON");
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QString::fromLocal8Bit(python ? python : "/usr/bin/python3"),
                 {QString::fromStdString(SourcePath("tests/remote/spyne_service.py").string()), "--accounts",
                  QString::fromStdString((folder / "accounts.json").string()), "--log",
                  QString::fromStdString((folder / "calls.jsonl").string()), "--control",
                  QString::fromStdString((folder / "control.json").string())});
  if (!process_.waitForStarted(10'000)) throw std::runtime_error("cannot start spyne_service.py");
  while (port_ == 0) {
    while (!process_.canReadLine())
      if (!process_.waitForReadyRead(30'000)) throw std::runtime_error("spyne_service.py did not start listening");
    const QString line = QString::fromUtf8(process_.readLine()).trimmed();
    if (line.startsWith(QStringLiteral("PORT "))) port_ = line.mid(5).toInt();
  }
}

SpyneService::~SpyneService() {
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

LogCapture::LogCapture(const std::filesystem::path& file) : file_(file) {
  fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  DebugLog.SetFd(fd_);
  DebugLog.SetForceOn(true);
}

LogCapture::~LogCapture() {
  DebugLog.SetFd(2);
  DebugLog.SetForceOn(false);
  ::close(fd_);
}

QString LogCapture::Text() const { return QString::fromStdString(ReadFile(file_)); }

int DeadPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace vigil::test
