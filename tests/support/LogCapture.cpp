/*
 * Points the debug log at a freshly truncated file, readable only by its owner, and forces logging
 * on. The destructor sends the log back to descriptor 2 and closes the file, and Text reads the
 * whole file back. DeadPort asks the kernel for a free loopback port by binding to port 0.
 */
#include "LogCapture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TempHome.h"
#include "settings/DebugLog.h"

namespace vigil::test {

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
  // Port 0 lets bind pick a free port; getsockname then reports which one it picked.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound but never listening, now closed: connections are refused
  return ntohs(addr.sin_port);
}

}  // namespace vigil::test
