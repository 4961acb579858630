// The HTTP side of vigil-hub's account service, on cpp-httplib: the SOAP endpoint
// /WebService/ClientService.asmx (POST), its WSDL (GET ?wsdl) and the public-address page
// /ip. Runs its own thread pool; every request is bounded in size and time.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "hub/AccountService.h"

namespace httplib {
class Server;
}

namespace vigil::hub {

inline constexpr const char* kServicePath = "/WebService/ClientService.asmx";

struct HttpOptions {
  std::string address = "0.0.0.0";
  int port = 8081;
  size_t maxBody = 64 * 1024;
  int threads = 32;  // slow clients hold one each until the read timeout
  int readTimeout_s = 5;  // a client that sends nothing for this long is dropped
};

class HttpFrontend {
 public:
  using LogLine = std::function<void(const std::string&)>;
  HttpFrontend(AccountService& service, HttpOptions options, LogLine log);
  ~HttpFrontend();  // stops serving and joins the thread
  // Binds and starts serving on a thread of its own; false (with a log line) on failure.
  bool Start();
  int port() const { return m_port; }

 private:
  AccountService& m_service;
  HttpOptions m_options;
  LogLine m_log;
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  int m_port = 0;
};

}  // namespace vigil::hub
