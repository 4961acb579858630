// The three lists and their rules: direct and NAT login tests, record replacement, the
// settings dialog's operations, and one lock under many concurrent TCP logins.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "RemoteFixtures.h"
#include "TempHome.h"
#include "remote/RemoteUsers.h"

namespace vigil::remote {
namespace {

using test::Gbk;
using test::RecordingLink;

// Tests set `now` by hand between calls, so the times the list stamps (LockTime, LastTime) can be
// compared exactly.
class FixedClock final : public Clock {
 public:
  TDateTime Now() const override { return now; }
  TDateTime now = 45000.5;
};

class RemoteUsersTest : public ::testing::Test {
 protected:
  // Each test starts with one account, 张三. The tests show that "net" is its TCP password and "mon"
  // its NAT password.
  RemoteUsersTest() {
    users.push_back(std::make_unique<TUserInfo>(TUserInfo{QStringLiteral("张三"), QStringLiteral("net"), QStringLiteral("mon")}));
  }
  TLoginRequest Login(const std::string& user, const std::string& pw, const std::string& cams = "[1]") {
    return {user, pw, cams};
  }
  TUserList users;
  TBlackUserList black;
  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
  // Declared after users, black and clock because members are built in declaration order. The
  // later pushes into users and black and the users.clear() calls are seen by list, which the
  // tests rely on.
  TRemoteUsers list{users, black, clock};
};

TEST_F(RemoteUsersTest, DirectLoginRules) {
  // Login requests carry the name as Gbk bytes, while OnlineRows gives it back as a QString.
  const std::string name = Gbk("张三");
  EXPECT_FALSE(list.TcpLogin(Login(name, "NET"), "10.0.0.1", 5000, 1)) << "passwords are case-sensitive";
  EXPECT_FALSE(list.TcpLogin(Login(name, "mon"), "10.0.0.1", 5000, 1)) << "the NAT password is not the TCP one";
  EXPECT_FALSE(list.TcpLogin(Login("other", "net"), "10.0.0.1", 5000, 1));
  ASSERT_TRUE(list.TcpLogin(Login(name, "net", "[2]"), "10.0.0.1", 5000, 1));
  // The same name from another address takes the place of the old record.
  ASSERT_TRUE(list.TcpLogin(Login(name, "net", "[3]"), "10.0.0.2", 5001, 2));
  auto rows = list.OnlineRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].PeerIP, "10.0.0.2");
  EXPECT_EQ(rows[0].Cameras, "[3]");
  EXPECT_EQ(rows[0].User, QStringLiteral("张三"));
  // An address that already has a record under another name is refused.
  users.push_back(std::make_unique<TUserInfo>(TUserInfo{"li", "pw2", ""}));
  EXPECT_FALSE(list.TcpLogin(Login("li", "pw2"), "10.0.0.2", 5002, 3));
  // A black-listed name is refused even with the right password.
  black.push_back(std::make_unique<TBlackList>(TBlackList{"li"}));
  EXPECT_FALSE(list.TcpLogin(Login("li", "pw2"), "10.0.0.9", 5002, 3));
  list.TcpQuit("10.0.0.2");
  EXPECT_EQ(list.OnlineCount(), 0u);
}

TEST_F(RemoteUsersTest, NatLoginRules) {
  EXPECT_TRUE(list.CheckNatLogin("mon", false));
  EXPECT_FALSE(list.CheckNatLogin("net", false)) << "the network password is not the remote access password";
  // With the second argument true, even an empty password is accepted.
  EXPECT_TRUE(list.CheckNatLogin("", true)) << "a live-broadcast account lets every NAT viewer in";
  black.push_back(std::make_unique<TBlackList>(TBlackList{QStringLiteral("张三")}));
  EXPECT_TRUE(list.CheckNatLogin("mon", false)) << "the black list does not apply to NAT logins";
  users.clear();
  // With no accounts left, no password is accepted, not even the empty one.
  EXPECT_FALSE(list.CheckNatLogin("mon", false));
  EXPECT_FALSE(list.CheckNatLogin("", false));
}

TEST_F(RemoteUsersTest, ChannelsNeverPointAtDiscardedRecords) {
  RecordingLink a, b;
  a.NatID = "1@1";
  b.NatID = "2@2";
  list.NatLogin(a, Login("x", "mon", "[1]"));
  list.NatLogin(b, Login("y", "mon", "[2]"));
  // A second login on one channel replaces its viewer: no stray record keeps receiving.
  list.NatLogin(a, Login("x2", "mon", "[3]"));
  // x is gone, so the two records are x2 and y.
  EXPECT_EQ(list.OnlineCount(), 2u);
  int sendsTo1 = 0;
  list.ForEachNatViewer(1, [&](TNatLink&) { ++sendsTo1; });
  // No viewer asks for camera 1 any more: x2 asked for [3] and y for [2].
  EXPECT_EQ(sendsTo1, 0);
  // The record is found by the channel's NatID "1@1". The channel's User pointer is cleared and
  // the viewer's name is returned.
  EXPECT_EQ(list.DeleteNatUser("1@1", {&a, &b}), QString("x2"));
  EXPECT_EQ(a.User, nullptr);
  EXPECT_FALSE(list.DeleteNatUser("1@1", {&a, &b}).has_value()) << "a second link-end event is harmless";
  const TDropped nat = list.ForceDisconnect("y");
  // A NAT viewer has no TCP connection, so Connection is 0 and Channel names the link to end.
  EXPECT_EQ(nat.Connection, 0u);
  EXPECT_EQ(nat.Channel, &b) << "the dialog ends this channel's link";
  EXPECT_EQ(b.User, nullptr);
  // NatQuit and ClearOnlineUsers must also clear the channel's User pointer.
  list.NatLogin(b, Login("z", "mon"));
  list.NatQuit(b);
  EXPECT_EQ(b.User, nullptr);
  list.NatLogin(a, Login("p", "mon"));
  list.ClearOnlineUsers();
  EXPECT_EQ(a.User, nullptr);
  EXPECT_EQ(list.OnlineCount(), 0u);
}

TEST_F(RemoteUsersTest, DialogOperations) {
  ASSERT_TRUE(list.TcpLogin(Login(Gbk("张三"), "net"), "10.0.0.1", 5000, 42));
  // The hello at 45001.25 becomes the record's LastTime. BlackList at 45002.0 stamps LockTime and
  // returns TCP connection 42 with no channel.
  clock->now = 45001.25;
  list.TcpHello("10.0.0.1");
  clock->now = 45002.0;
  const TDropped tcp = list.BlackList(QStringLiteral("张三"));
  EXPECT_EQ(tcp.Connection, 42u);
  EXPECT_EQ(tcp.Channel, nullptr);
  EXPECT_TRUE(list.IsBlackListed(Gbk("张三")));
  ASSERT_EQ(black.size(), 1u);
  EXPECT_EQ(black[0]->User, QStringLiteral("张三"));
  EXPECT_DOUBLE_EQ(black[0]->LockTime, 45002.0);
  EXPECT_DOUBLE_EQ(black[0]->LastTime, 45001.25);
  // An unknown name drops nothing, so Connection is 0.
  EXPECT_EQ(list.BlackList("nobody").Connection, 0u);
  EXPECT_TRUE(list.Unlock(QStringLiteral("张三")));
  EXPECT_FALSE(list.IsBlackListed(Gbk("张三")));
  EXPECT_FALSE(list.Unlock(QStringLiteral("张三")));
  // This call is refused and the existing account is left as it was.
  EXPECT_FALSE(list.SetAccount("new", "", "m"));
  EXPECT_EQ(users[0]->User, QStringLiteral("张三"));
  users.clear();
  // After users.clear() the call succeeds, and name and password keep their spaces.
  EXPECT_TRUE(list.SetAccount(" new ", "p ", ""));
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]->User, " new ");
  EXPECT_EQ(users[0]->Pswd, "p ");
}

// A view polls the revision: every change of the viewers or their times moves it on, a
// look at the list does not.
TEST_F(RemoteUsersTest, RevisionMovesWithEveryChangeOfTheViewers) {
  test::RecordingLink a;
  a.NatID = "1@1";
  const struct {
    const char* name;
    std::function<void()> step;
    bool moves;
  } steps[] = {
      {"tcp login", [&] { ASSERT_TRUE(list.TcpLogin(Login(Gbk("张三"), "net"), "10.0.0.1", 5000, 42)); }, true},
      {"rows read", [&] { (void)list.OnlineRows(); }, false},
      {"tcp hello", [&] { list.TcpHello("10.0.0.1"); }, true},
      {"hello from nobody", [&] { list.TcpHello("10.0.0.9"); }, false},
      {"nat login", [&] { list.NatLogin(a, Login("x", "mon")); }, true},
      {"nat hello", [&] { list.NatHello(a); }, true},
      {"link end", [&] { (void)list.DeleteNatUser("1@1", {&a}); }, true},
      {"force off", [&] { (void)list.ForceDisconnect(QStringLiteral("张三")); }, true},
      {"force off nobody", [&] { (void)list.ForceDisconnect(QStringLiteral("张三")); }, false},
      {"clear", [&] { list.ClearOnlineUsers(); }, true},
  };
  for (const auto& s : steps) {
    // The steps share state in order. The second "force off" moves nothing because the first one
    // already removed 张三.
    const uint64_t before = list.Revision();
    s.step();
    EXPECT_EQ(list.Revision() != before, s.moves) << s.name;
  }
}

// Many threads log in at once (as the TCP server's thread and the UI thread do): from one
// address exactly one record may get in, and the list stays whole.
TEST_F(RemoteUsersTest, ConcurrentLoginsKeepOneRecordPerAddress) {
  // Accounts u0 to u7, all with password "pw". Thread t logs in as "u<t>", so every thread uses
  // another name from the same address.
  for (int i = 0; i < 8; ++i)
    users.push_back(std::make_unique<TUserInfo>(TUserInfo{QString("u%1").arg(i), "pw", ""}));
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // A login is refused while the address holds a record under another name. Every fiftieth
        // round a thread quits the address, so another name can win.
        if (list.TcpLogin(Login("u" + std::to_string(t), "pw"), "10.9.9.9", 1000 + t, 1)) ++admitted;
        list.TcpHello("10.9.9.9");
        (void)list.AnyWants(1);
        if (round % 50 == 49) list.TcpQuit("10.9.9.9");
      }
    });
  // Reads the rows while the logins change them, so the reads and writes meet under the list's
  // lock.
  std::thread reader([&] {
    for (int i = 0; i < 500; ++i) (void)list.OnlineRows();
  });
  for (auto& th : threads) th.join();
  reader.join();
  // At most one record remains, and none if a quit came last.
  EXPECT_LE(list.OnlineCount(), 1u);
  EXPECT_GE(admitted.load(), 1);
  for (const auto& row : list.OnlineRows()) EXPECT_EQ(row.PeerIP, "10.9.9.9");
}

}  // namespace
}  // namespace vigil::remote
