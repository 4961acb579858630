#include "hub/HttpFrontend.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include <sys/socket.h>

namespace vigil::hub {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// SOAP 1.1 is text/xml; a charset, when given, must be UTF-8.
bool AcceptableContentType(const std::string& value) {
  const std::string v = Lower(value);
  if (v.rfind("text/xml", 0) != 0) return false;
  const size_t charset = v.find("charset=");
  if (charset == std::string::npos) return true;
  std::string name = v.substr(charset + 8);
  name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
  name = name.substr(0, name.find(';'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name == "utf-8" || name == "utf8";
}

void Xml(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "text/xml; charset=utf-8");
}

}  // namespace

HttpFrontend::HttpFrontend(AccountService& service, HttpOptions options, LogLine log)
    : m_service(service), m_options(std::move(options)), m_log(std::move(log)) {}

HttpFrontend::~HttpFrontend() {
  if (m_thread.joinable()) {
    // stop() does nothing before the serving thread has begun to listen.
    for (int i = 0; i < 400 && !m_server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m_server->stop();
    m_thread.join();
  }
}

bool HttpFrontend::Start() {
  m_server = std::make_unique<httplib::Server>();
  httplib::Server& s = *m_server;
  const int threads = m_options.threads;
  s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  s.set_payload_max_length(m_options.maxBody);
  s.set_read_timeout(m_options.readTimeout_s, 0);
  s.set_write_timeout(m_options.readTimeout_s, 0);
  s.set_keep_alive_timeout(2);  // also what stopping the hub may wait for an idle connection
  s.set_keep_alive_max_count(100);
  s.set_tcp_nodelay(true);  // else an answer written in two pieces waits for a delayed ACK

  // Before any body is read: compressed bodies could unpack far beyond the size limit, and
  // the library does not hold chunked bodies to it at all.
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Transfer-Encoding")) {
      res.status = 411;
      res.set_content("send the body with a Content-Length\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Content-Encoding") && Lower(req.get_header_value("Content-Encoding")) != "identity") {
      res.status = 415;
      res.set_content("compressed requests are not accepted\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    Xml(res, 500, BuildFault(false, "the service failed"));
  });

  s.Post(kServicePath, [this](const httplib::Request& req, httplib::Response& res) {
    if (!AcceptableContentType(req.get_header_value("Content-Type"))) {
      Xml(res, 415, BuildFault(true, "the request must be text/xml in UTF-8"));
      return;
    }
    const AccountService::Reply reply =
        m_service.Handle(req.body, req.get_header_value("SOAPAction"), req.remote_addr);
    Xml(res, reply.status, reply.body);
  });
  s.Get(kServicePath, [this](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("wsdl") && !req.has_param("WSDL")) {
      res.status = 404;
      return;
    }
    // The address the caller used, so the description works through any name of this host.
    std::string host = req.get_header_value("Host");
    if (host.empty() || host.size() > 255 ||
        host.find_first_of("\"<>&' \t") != std::string::npos)
      host = m_options.address + ":" + std::to_string(m_port);
    Xml(res, 200, BuildWsdl("http://" + host + kServicePath));
  });
  s.Get("/ip", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("<html><body><center>[" + req.remote_addr + "]</center></body></html>\n",
                    "text/html; charset=utf-8");
  });

  // The library listens with a backlog of 5, which a burst of stations overflows (resets);
  // it hands us the socket before binding, and a second listen() only raises the backlog.
  int listening = -1;
  s.set_socket_options([&listening](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = sock;
  });
  m_port = m_options.port;
  if (!s.bind_to_port(m_options.address.c_str(), m_options.port) || ::listen(listening, SOMAXCONN) != 0) {
    m_log("account service: cannot listen on " + m_options.address + " TCP port " + std::to_string(m_options.port));
    return false;
  }
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  m_log("account service listening on http://" + m_options.address + ":" + std::to_string(m_port) + kServicePath);
  return true;
}

}  // namespace vigil::hub
