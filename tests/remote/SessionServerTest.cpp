// The TCP session server on loopback, spoken to with raw sockets as a viewer and as an
// attacker would: exact replies, the line limit, silent and slow peers, floods of idle
// connections and churns from one address and from many, a process out of descriptors, with
// a new viewer answered throughout.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <fstream>
#include <string>
#include <thread>

#include "LogCapture.h"
#include "QtTestApp.h"
#include "TempHome.h"
#include "platform/UniqueFd.h"
#include "remote/SessionServer.h"

namespace vigil::remote {
namespace {

using test::Gbk;

// A client from `source` (a loopback address, each one another viewer to the server).
UniqueFd Connect(quint16 port, const char* source = "127.0.0.1") {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return UniqueFd();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return UniqueFd();
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads until CR LF; the line with its terminator, or what came before the close.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (line.size() < 100 && ::recv(fd, &c, 1, 0) == 1) {
    line += c;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) break;
  }
  return line;
}

// True when the server closed the connection (end of stream or reset) within the timeout.
bool Closed(int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

// The same without waiting: true when the server has closed the connection already.
bool ClosedNow(int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

long Status(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string k;
  long v = 0;
  while (in >> k) {
    if (k == key) {
      in >> v;
      return v;
    }
  }
  return -1;
}

class SessionServerTest : public ::testing::Test {
 protected:
  SessionServerTest() {
    test::TestApp();
    users.push_back(std::make_unique<TUserInfo>(TUserInfo{QStringLiteral("张三"), "pw", "mon"}));
  }
  void Start(TSessionLimits limits = {}) {
    server = std::make_unique<TSessionServer>(list, limits);
    ASSERT_TRUE(server->Start(QHostAddress::LocalHost, 0));
  }
  // A new viewer says hello and leaves.
  void ExpectViewerServed(const char* source = "127.0.0.1") {
    UniqueFd fd = Connect(server->Port(), source);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(SendAll(fd.get(), "HELLO \n"));
    EXPECT_EQ(ReadLine(fd.get()), "HELLO_REPLY\r\n");
  }
  TUserList users;
  TBlackUserList black;
  std::shared_ptr<TRemoteUsers> list = std::make_shared<TRemoteUsers>(users, black, std::make_shared<SystemClock>());
  std::unique_ptr<TSessionServer> server;
};

TEST_F(SessionServerTest, RepliesWithCrLf) {
  Start();
  UniqueFd fd = Connect(server->Port());
  ASSERT_TRUE(fd);
  const struct {
    std::string line, reply;
  } cases[] = {
      {"HELLO \r\n", "HELLO_REPLY\r\n"},
      {"hello x\n", "HELLO_REPLY\r\n"},
      {"HELLO\r\n", Gbk("ERROR: Unknown Command！") + "\r\n"},
      {"QUIT \r\n", Gbk("ERROR: Unknown Command！") + "\r\n"},  // not QUIT: the connection stays
      {Gbk("LOGIN 张三★wrong◆[1]") + "\r\n", "LOGIN ERROR\r\n"},
      {"\xFF\xFE\x80\x81 \r\n", Gbk("ERROR: Unknown Command！") + "\r\n"},  // not GBK at all
      {Gbk("LOGIN \xFF★pw◆[1]") + "\n", "LOGIN ERROR\r\n"},
      {Gbk("LOGIN 张三★pw◆ [1][3] ") + "\r\n", "LOGIN OK\r\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SendAll(fd.get(), c.line));
    EXPECT_EQ(ReadLine(fd.get()), c.reply) << c.line;
  }
  auto rows = list->OnlineRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].PeerIP, "127.0.0.1");
  EXPECT_EQ(rows[0].Cameras, "[1][3]");
  // Two lines in one segment, and a line cut across segments.
  ASSERT_TRUE(SendAll(fd.get(), "HELLO a\r\nHEL"));
  EXPECT_EQ(ReadLine(fd.get()), "HELLO_REPLY\r\n");
  ASSERT_TRUE(SendAll(fd.get(), "LO b\n"));
  EXPECT_EQ(ReadLine(fd.get()), "HELLO_REPLY\r\n");
  ASSERT_TRUE(SendAll(fd.get(), "quit\r\n"));
  EXPECT_TRUE(Closed(fd.get()));
  EXPECT_EQ(list->OnlineCount(), 0u);
}

TEST_F(SessionServerTest, LongLinesAreClosed) {
  Start();
  UniqueFd exact = Connect(server->Port());
  ASSERT_TRUE(SendAll(exact.get(), "HELLO " + std::string(8192 - 6, 'x') + "\r\n"));
  EXPECT_EQ(ReadLine(exact.get()), "HELLO_REPLY\r\n") << "8 KiB and its CR LF are still a line";
  UniqueFd flood = Connect(server->Port());
  std::thread sender([fd = flood.get()] { SendAll(fd, std::string(10 << 20, 'A')); });
  EXPECT_TRUE(Closed(flood.get()));
  sender.join();
  UniqueFd over = Connect(server->Port());
  ASSERT_TRUE(SendAll(over.get(), "HELLO " + std::string(8192, 'x') + "\n"));
  EXPECT_TRUE(Closed(over.get()));
  ExpectViewerServed();
}

TEST_F(SessionServerTest, SilentAndSlowPeersAreClosed) {
  TSessionLimits limits;
  limits.idleMs = 600;
  limits.sweepMs = 100;
  Start(limits);
  UniqueFd silent = Connect(server->Port());
  UniqueFd slow = Connect(server->Port());
  UniqueFd talker = Connect(server->Port());
  QElapsedTimer t;
  t.start();
  // The slow one trickles a line that never ends; the talker finishes a line now and then.
  while (t.elapsed() < 1500) {
    SendAll(slow.get(), "H");
    SendAll(talker.get(), "HELLO \n");
    EXPECT_EQ(ReadLine(talker.get()), "HELLO_REPLY\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(Closed(silent.get()));
  EXPECT_TRUE(Closed(slow.get()));
  ASSERT_TRUE(SendAll(talker.get(), "HELLO \n"));
  EXPECT_EQ(ReadLine(talker.get()), "HELLO_REPLY\r\n");
}

TEST_F(SessionServerTest, ThousandIdleConnectionsAndChurnsCostLittle) {
  const long threadsBefore = Status("Threads:");
  Start();
  EXPECT_LE(Status("Threads:") - threadsBefore, 1) << "one I/O thread";
  const long rssBefore = Status("VmRSS:");
  std::vector<UniqueFd> idle;
  std::vector<std::string> sources;  // 250 viewers with four connections each
  for (int i = 0; i < 250; ++i) sources.push_back("127.0.1." + std::to_string(i + 1));
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(Connect(server->Port(), sources[i % sources.size()].c_str()));
    ASSERT_TRUE(idle.back()) << i;
    if (i % 250 == 0) ExpectViewerServed();
  }
  ASSERT_TRUE(test::WaitFor([&] { return server->ConnectionCount() == 1000; }, 10000)) << server->ConnectionCount();
  ExpectViewerServed();
  const long rssGrowthKb = Status("VmRSS:") - rssBefore;
  EXPECT_LT(rssGrowthKb, 50 * 1024);
  EXPECT_LE(Status("Threads:") - threadsBefore, 1);
  idle.clear();
  for (int i = 0; i < 1000; ++i) {
    UniqueFd fd = Connect(server->Port(), sources[i % sources.size()].c_str());
    ASSERT_TRUE(fd);
    if (i % 3 == 0) SendAll(fd.get(), "HEL");
    if (i % 200 == 0) ExpectViewerServed();
  }
  EXPECT_TRUE(test::WaitFor([&] { return server->ConnectionCount() == 0; }, 10000)) << server->ConnectionCount();
}

TEST_F(SessionServerTest, AFullTableMakesRoomForNewViewers) {
  TSessionLimits limits;
  limits.maxConnections = 50;
  Start(limits);
  std::vector<UniqueFd> idle;
  for (int i = 0; i < 80; ++i) idle.push_back(Connect(server->Port(), ("127.0.2." + std::to_string(i + 1)).c_str()));
  ExpectViewerServed();
  EXPECT_LE(server->ConnectionCount(), 50);
}

// One address opens far more connections than its share, each saying HELLO now and then, and
// forty addresses together open more than the table holds: every honest probe is answered,
// the flooding address keeps its share and no more, and the table stays within its size.
TEST_F(SessionServerTest, FloodsOfConnectionsNeverShutOutAViewer) {
  TSessionLimits limits;
  limits.maxConnections = 600;
  Start(limits);
  std::vector<UniqueFd> flood;
  int answered = 0, probes = 0;
  for (int i = 0; i < 1100; ++i) {
    flood.push_back(Connect(server->Port(), "127.0.3.1"));
    if (flood.back()) SendAll(flood.back().get(), "HELLO \n");
    if (i % 100 == 0) {
      ++probes;
      UniqueFd probe = Connect(server->Port(), "127.0.0.1");
      answered += probe && SendAll(probe.get(), "HELLO \n") && ReadLine(probe.get()) == "HELLO_REPLY\r\n";
    }
  }
  EXPECT_EQ(answered, probes);
  EXPECT_TRUE(test::WaitFor([&] { return server->ConnectionCount() == limits.maxPerAddress; }, 10000))
      << server->ConnectionCount();
  int opened = 0, closed = 0;
  for (auto& fd : flood) {
    opened += static_cast<bool>(fd);
    closed += fd && ClosedNow(fd.get());
  }
  EXPECT_GE(opened, 1000);
  EXPECT_EQ(closed, opened - limits.maxPerAddress) << "the flood's extra connections are closed, not left hanging";
  flood.clear();

  for (int a = 0; a < 40; ++a)
    for (int i = 0; i < limits.maxPerAddress; ++i) flood.push_back(Connect(server->Port(), ("127.0.4." + std::to_string(a + 1)).c_str()));
  ExpectViewerServed("127.0.0.9");
  EXPECT_LE(server->ConnectionCount(), limits.maxConnections);
}

// Reads `n` replies; how many were "LOGIN ERROR", and the last one.
std::pair<int, std::string> ReadReplies(int fd, int n) {
  int errors = 0;
  std::string line;
  for (int i = 0; i < n; ++i) {
    line = ReadLine(fd);
    errors += line == "LOGIN ERROR\r\n";
  }
  return {errors, line};
}

// One connection, and then sixteen addresses at once, send two hundred wrong passwords each
// as fast as they can, and the right one last: after a few failures each answer waits, then
// the address is refused without a check, so the right password at the end is refused too.
// The block is in the debug log, and the owner's right password from a clean address gets in.
TEST_F(SessionServerTest, PasswordGuessingIsSlowedThenBlocked) {
  test::TempHome home;
  test::LogCapture log(home / "log.txt");
  TLoginLimits fast;
  fast.firstDelayMs = 100;
  fast.maxDelayMs = 400;
  list = std::make_shared<TRemoteUsers>(users, black, std::make_shared<SystemClock>(), fast);
  Start();
  std::string guesses;
  for (int i = 0; i < 200; ++i) guesses += Gbk(("LOGIN 张三★guess" + std::to_string(i) + "◆[1]").c_str()) + "\n";
  guesses += Gbk("LOGIN 张三★pw◆[1]") + "\n";

  UniqueFd one = Connect(server->Port(), "127.0.6.1");
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(SendAll(one.get(), guesses));
  EXPECT_EQ(ReadReplies(one.get(), 201), std::make_pair(201, std::string("LOGIN ERROR\r\n")));
  EXPECT_GE(t.elapsed(), 100 + 200) << "the fourth and fifth checks waited";
  EXPECT_TRUE(log.Text().contains(QStringLiteral("127.0.6.1密码错误次数过多, 暂时封锁10分钟"))) << log.Text().toStdString();

  std::vector<UniqueFd> many;
  for (int a = 0; a < 16; ++a) {
    many.push_back(Connect(server->Port(), ("127.0.7." + std::to_string(a + 1)).c_str()));
    ASSERT_TRUE(SendAll(many.back().get(), guesses));
  }
  for (auto& fd : many) EXPECT_EQ(ReadReplies(fd.get(), 201), std::make_pair(201, std::string("LOGIN ERROR\r\n")));
  const auto blocks = list->Guard().Blocks();
  EXPECT_EQ(std::count_if(blocks.begin(), blocks.end(), [](const TBlockRow& r) { return r.account && r.who == QStringLiteral("张三"); }), 1);

  UniqueFd owner = Connect(server->Port(), "127.0.6.200");
  ASSERT_TRUE(SendAll(owner.get(), Gbk("LOGIN 张三★pw◆[1]") + "\n"));
  EXPECT_EQ(ReadLine(owner.get()), "LOGIN OK\r\n");
}

TEST(ConnectionBudget, AQuarterOfTheDescriptorsStaysForTheRest) {
  const struct {
    long openFiles;
    int connections;
  } cases[] = {{1024, 768}, {4096, 3072}, {65536, 4096}, {300, 44}, {64, 16}};
  for (const auto& c : cases) EXPECT_EQ(ConnectionBudget(c.openFiles), c.connections) << c.openFiles;
}

// The process runs out of descriptors with the table far from full (the station's cameras and
// files hold the rest): the quietest connections make room, the new viewer is served, and
// while nothing can be freed accepting rests instead of spinning a core.
TEST(SessionServerDescriptors, OutOfDescriptorsTheQuietestGoAndNoCoreSpins) {
  test::TestApp();
  TUserList users;
  TBlackUserList black;
  auto list = std::make_shared<TRemoteUsers>(users, black, std::make_shared<SystemClock>());
  TSessionLimits limits;
  limits.maxPerAddress = 1000;
  TSessionServer server(list, limits);
  ASSERT_TRUE(server.Start(QHostAddress::LocalHost, 0));
  const auto served = [&](const char* source) {
    UniqueFd fd = Connect(server.Port(), source);
    return fd && SendAll(fd.get(), "HELLO \n") && ReadLine(fd.get()) == "HELLO_REPLY\r\n";
  };
  const auto openNow = [] { return static_cast<long>(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size()); };
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(openNow() + 200);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // A viewer came and went (under the sanitizers closing a connection then needs nothing new).
  EXPECT_TRUE(served("127.0.0.4"));
  std::vector<UniqueFd> idle;
  for (int i = 0; i < 60; ++i) idle.push_back(Connect(server.Port(), "127.0.5.1"));
  ASSERT_TRUE(test::WaitFor([&] { return server.ConnectionCount() == 60; }, 10000)) << server.ConnectionCount();
  // Everything else of the process takes the descriptors left, but one for the viewer.
  const auto hogAll = [](std::vector<UniqueFd>& hogs) {
    for (UniqueFd fd; (fd = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)));) hogs.push_back(std::move(fd));
    hogs.pop_back();
  };
  std::vector<UniqueFd> hogs;
  hogAll(hogs);
  EXPECT_TRUE(served("127.0.0.2"));
  EXPECT_LE(server.ConnectionCount(), 60 - limits.outOfDescriptorsDrop + 1);

  // Nothing left to close: the next viewer waits for a descriptor without a busy loop.
  idle.clear();
  ASSERT_TRUE(test::WaitFor([&] { return server.ConnectionCount() == 0; }, 10000));
  hogAll(hogs);
  UniqueFd waiting = Connect(server.Port(), "127.0.0.3");
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(SendAll(waiting.get(), "HELLO \n"));
  const auto cpuMs = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000L + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000L;
  };
  const long before = cpuMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_LT(cpuMs() - before, 300) << "accepting spun while no descriptor was free";
  hogs.clear();
  EXPECT_EQ(ReadLine(waiting.get()), "HELLO_REPLY\r\n");
}

}  // namespace
}  // namespace vigil::remote
