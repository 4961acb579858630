// The TCP session server on loopback, spoken to with raw sockets as a viewer and as an
// attacker would: exact replies, the line limit, silent and slow peers, floods of idle
// connections and churns, with a new viewer answered throughout.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <fstream>
#include <string>
#include <thread>

#include "QtTestApp.h"
#include "TempHome.h"
#include "platform/UniqueFd.h"
#include "remote/SessionServer.h"

namespace vigil::remote {
namespace {

using test::Gbk;

UniqueFd Connect(quint16 port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
  // A new viewer logs in, says hello and leaves.
  void ExpectViewerServed() {
    UniqueFd fd = Connect(server->Port());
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
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(Connect(server->Port()));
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
    UniqueFd fd = Connect(server->Port());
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
  for (int i = 0; i < 80; ++i) idle.push_back(Connect(server->Port()));
  ExpectViewerServed();
  EXPECT_LE(server->ConnectionCount(), 50);
}

}  // namespace
}  // namespace vigil::remote
