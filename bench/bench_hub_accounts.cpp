// vigil-hub's account service under load, on loopback: 10,000 accounts and 40,000 registered
// NAT IDs. GetNatID and AddNatID latency (median, p99) at a steady 200 requests per second,
// then the most requests per second each sustains from 8 keep-alive connections, with
// HelloWorld (no database) measured the same way in the same run as the anchor.
//
// usage: bench_hub_accounts [VIGIL-HUB]   (default: vigil-hub beside this program's folder)
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAccounts = 10000;
constexpr int kIdsPerAccount = 4;
// Login names run bulk0 to bulk99, and AddNatID spreads new IDs over user numbers 1 to this count.
constexpr int kLoggedIn = 100;  // accounts that log in first, so they may register IDs
constexpr const char* kPath = "/WebService/ClientService.asmx";

// Wraps `inner` in a SOAP 1.1 envelope whose body element is `op` in the tempuri namespace; for
// example, Envelope("HelloWorld", "") gives an empty HelloWorld element.
std::string Envelope(const std::string& op, const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
         "envelope/\"><soap:Body><" + op + " xmlns=\"http://tempuri.org/\">" + inner + "</" + op +
         "></soap:Body></soap:Envelope>";
}

// `op` also builds the SOAPAction header in Send, so it must match the body element that Envelope
// was given.
struct Call {
  std::string op, body;
};
using MakeCall = std::function<Call(uint64_t n)>;

// A reply counts only if it arrives with status 200 and has no "faultstring"; an AddNatID answered
// 0 therefore still counts as answered.
bool Send(httplib::Client& c, const Call& call) {
  httplib::Headers h = {{"SOAPAction", "\"http://tempuri.org/" + call.op + "\""}};
  auto r = c.Post(kPath, h, call.body, "text/xml; charset=utf-8");
  return r && r->status == 200 && r->body.find("faultstring") == std::string::npos;
}

// Requests at a steady `rate` for `seconds` from 4 connections; latency counts from the
// moment each request was due, so a stalled service cannot hide its queue.
void Steady(int port, const char* name, const MakeCall& make, int rate, int seconds) {
  constexpr int kThreads = 4;
  std::vector<std::vector<double>> latencies(kThreads);
  std::atomic<int> failures{0};
  std::atomic<uint64_t> seq{0};
  // Starting 100 ms ahead gives all four threads time to be created and connect before the first
  // due time.
  const auto start = Clock::now() + std::chrono::milliseconds(100);
  // Each thread sends once per period; at rate 200 that is 1e9 * 4 / 200 ns = 20 ms, so the four
  // together make 200 per second.
  const auto period = std::chrono::nanoseconds(1'000'000'000LL * kThreads / rate);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      // At 200/s for 10 s each thread sends 500 and the run sends 2,000; integer division drops
      // any remainder.
      const int count = rate * seconds / kThreads;
      for (int i = 0; i < count; ++i) {
        // The t / kThreads offset staggers the threads within a period: with 20 ms, threads 0 to 3
        // are due at 0, 5, 10 and 15 ms, so requests arrive evenly every 5 ms.
        const auto due = start + period * i + period * t / kThreads;
        std::this_thread::sleep_until(due);
        // `seq` is shared, so every request of this call gets a different n; a failed request
        // still records its latency.
        if (!Send(c, make(seq++))) ++failures;
        latencies[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
      }
    });
  for (auto& th : threads) th.join();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  // Sorted for the percentiles: with 2,000 samples the median is all[1000] and p99 is all[1980].
  std::sort(all.begin(), all.end());
  std::printf("%-10s at %d/s for %d s: median %.2f ms, p99 %.2f ms, max %.1f ms (%zu requests, %d failed)\n", name,
              rate, seconds, all[all.size() / 2], all[all.size() * 99 / 100], all.back(), all.size(), failures.load());
}

// As many requests as 8 keep-alive connections get answered in `seconds`.
double Most(int port, const char* name, const MakeCall& make, int seconds) {
  constexpr int kThreads = 8;
  std::atomic<uint64_t> done{0}, failed{0}, seq{0};
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      while (Clock::now() < end) (Send(c, make(seq++)) ? done : failed)++;
    });
  for (auto& th : threads) th.join();
  // Only answered requests count, divided by the nominal seconds; a request still in flight at
  // `end` finishes and is counted.
  const double rate = static_cast<double>(done.load()) / seconds;
  std::printf("%-10s most: %.0f requests/s (%llu answered, %llu failed, 8 connections, %d s)\n", name, rate,
              static_cast<unsigned long long>(done.load()), static_cast<unsigned long long>(failed.load()), seconds);
  return rate;
}

// Binding to port 0 lets the kernel choose a free loopback port, which getsockname reads back; the
// socket is closed so the hub can bind that port.
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  // Line-buffered, so each result line shows as soon as it is printed even when output goes to a
  // pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QCoreApplication app(argc, argv);
  // By default the hub sits one folder above this program's folder; for example,
  // build/bench/bench_hub_accounts looks for build/vigil-hub.
  const std::string hub = argc > 1 ? argv[1]
                                   : (std::filesystem::path(argv[0]).parent_path().parent_path() / "vigil-hub").string();
  // The database and hub.log live in this temporary folder, which is removed when `dir` goes out
  // of scope.
  QTemporaryDir dir;
  const QString db = dir.filePath("accounts.sqlite");
  const auto t0 = Clock::now();
  // execute blocks until bulk-add ends; the password given here is the one the logins below send.
  if (QProcess::execute(QString::fromStdString(hub), {"--db", db, "account", "bulk-add", QString::number(kAccounts),
                                                      QString::number(kIdsPerAccount), "--password", "bench"}) != 0)
    return 1;
  std::printf("made %d accounts with %d IDs in %.1f s\n", kAccounts, kAccounts * kIdsPerAccount,
              std::chrono::duration<double>(Clock::now() - t0).count());
  const int port = FreePort();
  QProcess process;
  // The hub's standard output appears here; its standard error goes to hub.log.
  process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
  process.setStandardErrorFile(dir.filePath("hub.log"));
  process.start(QString::fromStdString(hub),
                {"--db", db, "--no-traversal", "--http-listen", "127.0.0.1", "--http-port", QString::number(port),
                 "--get-nat-id-limit", "0"});
  httplib::Client probe("127.0.0.1", port);
  // Polls /ip every 50 ms, up to 200 times (about 10 s), until the hub answers; the check below
  // decides.
  for (int i = 0; i < 200 && !probe.Get("/ip"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!probe.Get("/ip")) {
    std::fprintf(stderr, "bench_hub_accounts: the hub does not answer on port %d\n", port);
    return 1;
  }

  // The first logins cost one Argon2id verification each (two run at a time).
  const auto t1 = Clock::now();
  {
    std::vector<std::thread> threads;
    std::atomic<int> next{0}, refused{0};
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        httplib::Client c("127.0.0.1", port);
        // The shared counter hands each account index 0 to 99 to exactly one of the four threads.
        for (int a; (a = next++) < kLoggedIn;) {
          auto r = c.Post(kPath, {{"SOAPAction", "\"http://tempuri.org/ClientLogin\""}},
                          Envelope("ClientLogin", "<UserName>bulk" + std::to_string(a) +
                                                      "</UserName><PassWord>bench</PassWord><ClientType>0</ClientType>"),
                          "text/xml; charset=utf-8");
          // A login counts as refused when there is no reply or the body lacks the result 1.
          if (!r || r->body.find("<string>1</string>") == std::string::npos) ++refused;
        }
      });
    for (auto& th : threads) th.join();
    std::printf("%d first logins in %.1f s (%d refused)\n", kLoggedIn,
                std::chrono::duration<double>(Clock::now() - t1).count(), refused.load());
  }

  // A fixed seed makes the same sequence of user numbers each run; the mutex is needed because
  // several threads draw from one generator.
  std::mt19937 random(7);
  std::mutex randomMutex;
  const auto anyUser = [&] {
    std::lock_guard lock(randomMutex);
    return std::uniform_int_distribution<int>(1, kAccounts)(random);
  };
  const MakeCall hello = [](uint64_t) { return Call{"HelloWorld", Envelope("HelloWorld", "")}; };
  const MakeCall get = [&](uint64_t) {
    return Call{"GetNatID", Envelope("GetNatID", "<UserID>" + std::to_string(anyUser()) + "</UserID>")};
  };
  // New IDs spread over the logged-in accounts (user numbers 1..kLoggedIn); once an account
  // holds 64 IDs, more are refused (answered 0), which costs the same look-ups.
  const MakeCall add = [](uint64_t n) {
    // For example, n = 250 goes to user 51 as ID "n250@51". `seq` restarts at 0 in each Steady and
    // Most call, so the Most run of AddNatID sends IDs already sent by the Steady run.
    const uint64_t user = 1 + n % kLoggedIn;
    return Call{"AddNatID", Envelope("AddNatID", "<UserID>" + std::to_string(user) + "</UserID><Nat_ID>n" +
                                                     std::to_string(n) + "@" + std::to_string(user) + "</Nat_ID>")};
  };
  Steady(port, "GetNatID", get, 200, 10);
  Steady(port, "AddNatID", add, 200, 10);
  // HelloWorld is measured just before the other two, so the ratios compare figures from the same
  // machine state.
  const double anchor = Most(port, "HelloWorld", hello, 5);
  const double gets = Most(port, "GetNatID", get, 5);
  const double adds = Most(port, "AddNatID", add, 5);
  std::printf("ratio to HelloWorld: GetNatID %.2f, AddNatID %.2f\n", gets / anchor, adds / anchor);

  // The load average is printed so that a busy machine shows in the results.
  std::ifstream load("/proc/loadavg");
  std::string loadavg;
  std::getline(load, loadavg);
  std::printf("load average: %s\n", loadavg.c_str());
  process.terminate();
  // terminate asks the hub to stop, and the wait gives it up to 10 s to exit.
  process.waitForFinished(10000);
  return 0;
}
