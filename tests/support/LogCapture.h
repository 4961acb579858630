// Helpers the server tests share: the debug log captured in a file, and a port that refuses.
#pragma once

#include <QString>
#include <filesystem>

namespace vigil::test {

// Sends the debug log to a file for the fixture's life and turns it on.
class LogCapture {
 public:
  explicit LogCapture(const std::filesystem::path& file);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  QString Text() const;

 private:
  std::filesystem::path file_;
  int fd_ = -1;
};

// A loopback TCP port on which nothing listens.
int DeadPort();

}  // namespace vigil::test
