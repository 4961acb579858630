// vigil-hub: the service side of the station's remote access: the traversal server (UDP 9601)
// and the account web service (HTTP 8081), each switchable, plus the account administration.
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <algorithm>

#include "hub/AccountAdmin.h"
#include "hub/AccountService.h"
#include "hub/AccountStore.h"
#include "hub/HttpFrontend.h"
#include "hub/TraversalServer.h"
#include "platform/TerminationSignals.h"
#include "zellnet/src/RealRuntime.h"

namespace {

// One line per event on standard error (the journal when run as a service).
void LogLine(const std::string& line) {
  // The stamp, the line and its newline are joined first and handed to a single write call on
  // standard error. Its result is deliberately discarded, because a failed log line has nowhere
  // else to go.
  const std::string stamped =
      QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss ").toStdString() + line + "\n";
  (void)!::write(STDERR_FILENO, stamped.data(), stamped.size());
}

// The function returns false when the text is not a number or is above `max`. `out` still receives
// the parsed value in the over-range case. For example, "70000" with max 65535 sets out to 70000
// and returns false.
bool ParseNumber(const QString& text, unsigned long max, unsigned long& out) {
  bool ok = false;
  out = text.toULong(&ok);
  return ok && out <= max;
}

}  // namespace

// The program either runs one account administration command against the store, or starts the
// traversal server and/or the web service and runs until a termination signal.
int main(int argc, char** argv) {
  // "account ..." is the administration command; the words after it are its own.
  int ownArgs = argc;
  // Only the first "account" word counts. For "vigil-hub --db f account add x" (argc 6), ownArgs
  // becomes 3, Qt sees only "vigil-hub --db f", and the account command receives {"add", "x"}.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "account") {
      ownArgs = i;
      break;
    }
  // Without "account", ownArgs equals argc, so std::min keeps the start at argv + argc and the
  // vector is empty rather than reaching past argv's end.
  const std::vector<std::string> accountArgs(argv + std::min(ownArgs + 1, argc), argv + argc);
  // Qt is given only the words before "account", so the parser never sees the administration
  // command's own words or options.
  QCoreApplication app(ownArgs, argv);
  QCoreApplication::setApplicationName("vigil-hub");

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "The service side of the Vigil station: the traversal server that lets stations and viewers behind "
      "NAT routers find each other, and the account web service the stations log in to.");
  parser.addHelpOption();
  QCommandLineOption noTraversal("no-traversal", "Do not run the traversal server.");
  QCommandLineOption listen("listen", "Local IPv4 address of the traversal server (default: all).",
                            "address");
  QCommandLineOption port("traversal-port", "UDP port of the traversal server (default 9601).", "port",
                          "9601");
  QCommandLineOption maxClients("max-clients", "Most logged-in clients kept (default 100000).", "count",
                                "100000");
  QCommandLineOption expire("expire-after", "Seconds of silence before a client is logged out (default 60).",
                            "seconds", "60");
  QCommandLineOption relayRate("relay-rate",
                               "Bytes per second that one relayed link may pass through the hub (default 1048576).",
                               "bytes", "1048576");
  QCommandLineOption db("db", "SQLite file of the accounts (default $XDG_STATE_HOME/vigil-hub/accounts.sqlite).",
                        "file", QString::fromStdString(vigil::hub::DefaultStoreFile()));
  QCommandLineOption httpPort("http-port", "TCP port of the account web service (default 8081, 0: none).", "port",
                              "8081");
  QCommandLineOption httpListen("http-listen", "Local address of the account web service (default: all).",
                                "address", "0.0.0.0");
  QCommandLineOption getNatIdLimit("get-nat-id-limit",
                                   "GetNatID calls answered per caller address and 10 s (default 30, 0: no limit).",
                                   "count", "30");
  QCommandLineOption ads("ads", "Advertisements for the stations: a text file, one \"label|link\" a line.", "file");
  parser.addOptions({noTraversal, listen, port, maxClients, expire, relayRate, db, httpPort, httpListen, ads, getNatIdLimit});
  parser.addPositionalArgument("account", "Administer the accounts instead (\"vigil-hub account\" lists the commands).",
                               "[account COMMAND]");
  // QCommandLineParser::process prints the help or an error and exits the program for --help and
  // for unknown options.
  parser.process(app);
  // The store file is read before dispatching, so the account command and the web service honour
  // the same --db.
  const std::string storeFile = parser.value(db).toStdString();
  // Account administration needs no event loop and returns its own exit code.
  if (ownArgs < argc) return vigil::hub::RunAccountCommand(storeFile, accountArgs);
  // Any positional word reaching this point is not "account", since that word and everything after
  // it were cut off above.
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "vigil-hub: unknown command %s\n", qPrintable(parser.positionalArguments().front()));
    return 2;
  }

  vigil::hub::TraversalOptions options;
  unsigned long value = 0;
  // Port 0 is refused here, although the range check alone would allow it.
  if (!ParseNumber(parser.value(port), 65535, value) || value == 0) {
    std::fprintf(stderr, "vigil-hub: bad --traversal-port %s\n", qPrintable(parser.value(port)));
    return 2;
  }
  options.port = static_cast<uint16_t>(value);
  if (!ParseNumber(parser.value(maxClients), 100000000, value) || value == 0) {
    std::fprintf(stderr, "vigil-hub: bad --max-clients %s\n", qPrintable(parser.value(maxClients)));
    return 2;
  }
  options.maxClients = value;
  // The upper bound of 86400 keeps value * 1000 within uint32_t (86,400,000). With 60 seconds,
  // expireAfter_ms is 60000 and probeAfter_ms is 30000, so a silent client is probed halfway to
  // its logout.
  if (!ParseNumber(parser.value(expire), 86400, value) || value < 2) {
    std::fprintf(stderr, "vigil-hub: bad --expire-after %s\n", qPrintable(parser.value(expire)));
    return 2;
  }
  options.expireAfter_ms = static_cast<uint32_t>(value * 1000);
  options.probeAfter_ms = options.expireAfter_ms / 2;
  if (!ParseNumber(parser.value(relayRate), 1000000000, value) || value < 10000) {
    std::fprintf(stderr, "vigil-hub: bad --relay-rate %s (at least 10000)\n", qPrintable(parser.value(relayRate)));
    return 2;
  }
  options.relayBytesPerSecond = static_cast<uint32_t>(value);
  options.address = parser.value(listen).toStdString();
  vigil::hub::HttpOptions http;
  // Unlike the traversal port, 0 is accepted here: it switches the web service off, as the check
  // before creating the store shows.
  if (!ParseNumber(parser.value(httpPort), 65535, value)) {
    std::fprintf(stderr, "vigil-hub: bad --http-port %s\n", qPrintable(parser.value(httpPort)));
    return 2;
  }
  http.port = static_cast<int>(value);
  http.address = parser.value(httpListen).toStdString();
  unsigned long getNatIds = 0;
  if (!ParseNumber(parser.value(getNatIdLimit), 1000000, getNatIds)) {
    std::fprintf(stderr, "vigil-hub: bad --get-nat-id-limit %s\n", qPrintable(parser.value(getNatIdLimit)));
    return 2;
  }

  // A service manager's SIGTERM or a terminal's Ctrl-C ends the loop; the servers close.
  vigil::TerminationSignals termination;
  QObject::connect(&termination, &vigil::TerminationSignals::Requested, &app, [&] {
    LogLine("stopping");
    app.quit();
  });

  zellnet::RealRuntime runtime;
  // The directory is declared before the traversal server and the account service, so it is
  // destroyed after both of them.
  vigil::hub::LoginDirectory directory;
  std::unique_ptr<vigil::hub::TraversalServer> traversal;
  if (!parser.isSet(noTraversal)) {
    traversal = std::make_unique<vigil::hub::TraversalServer>(runtime, options, LogLine);
    traversal->PublishLogins(&directory);
    // A traversal server that cannot bind ends the program before the account store is opened.
    if (!traversal->Start()) return 1;
  }
  std::unique_ptr<vigil::hub::AccountStore> store;
  std::unique_ptr<vigil::hub::AccountService> service;
  std::unique_ptr<vigil::hub::HttpFrontend> frontend;
  if (http.port != 0) {
    try {
      store = std::make_unique<vigil::hub::AccountStore>(storeFile);
    } catch (const std::exception& e) {
      LogLine(std::string("account service: ") + e.what());
      return 1;
    }
    vigil::hub::ServiceOptions serviceOptions;
    serviceOptions.adsFile = parser.value(ads).toStdString();
    serviceOptions.getNatIdPerAddress = static_cast<uint32_t>(getNatIds);
    // The service only receives the directory while the traversal server fills it; otherwise it
    // gets null.
    service = std::make_unique<vigil::hub::AccountService>(*store, traversal ? &directory : nullptr, serviceOptions,
                                                           LogLine);
    frontend = std::make_unique<vigil::hub::HttpFrontend>(*service, http, LogLine);
    if (!frontend->Start()) return 1;
    LogLine("accounts in " + storeFile);
  }
  // Exit code 2 here matches the other command-line errors: both --no-traversal and --http-port 0
  // were given.
  if (!traversal && !frontend) {
    std::fprintf(stderr, "vigil-hub: every service is switched off\n");
    return 2;
  }
  const int rc = app.exec();
  frontend.reset();  // no request runs any more when the tables go
  if (traversal) {
    // The traffic totals are read before the server is destroyed.
    const auto& t = traversal->traffic();
    LogLine("traversal: received " + std::to_string(t.datagramsIn) + " datagrams (" + std::to_string(t.bytesIn) +
            " bytes), sent " + std::to_string(t.datagramsOut) + " (" + std::to_string(t.bytesOut) + " bytes)");
  }
  // The traversal server is torn down explicitly so that its teardown completes before the final
  // "stopped" line.
  traversal.reset();
  LogLine("stopped");
  return rc;
}
