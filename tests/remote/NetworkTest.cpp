// The network part's start, stop and timers against the spyne account service: refused and
// failed logins, a slow or absent service that never holds the window, on-line minutes,
// advertisements, restarts.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "QtTestApp.h"
#include "RemoteFixtures.h"
#include "TempHome.h"
#include "remote/Network.h"

namespace vigil::remote {
namespace {

// Each test resets the global NetOption and UserList. MaxSession 2 asks for two channels, the hub
// address is unreachable, and ticks are 20 s. The hooks collect refusal texts and shown ads, and
// HTTP calls give up after 1.5 s.
class NetworkTest : public ::testing::Test {
 protected:
  NetworkTest() : spyne(home.path()), log(home / "log.txt") {
    test::TestApp();
    NetOption = TNetOption{};
    NetOption.MaxSession = 2;
    NetOption.NatIP = QStringLiteral("127.77.77.78");  // no hub: channels never log in
    NetOption.WebServiceUrl = spyne.Url();
    NetOption.NetCheckTime = 20;
    UserList.clear();
    UserList.push_back(std::make_unique<TUserInfo>(TUserInfo{"station", "net-pw", "mon"}));
    TNetworkHooks hooks;
    hooks.loginFailed = [this](const QString& text) { failures << text; };
    hooks.showAd = [this](const QString& caption, const QString& link) { ads << caption + "|" + link; };
    HttpLimits limits;
    limits.totalTimeoutMs = 1500;
    network = std::make_unique<TNetwork>(users, std::make_shared<SystemClock>(), hooks, limits);
  }
  // The network is destroyed first, while UserList still holds the station entry.
  ~NetworkTest() override {
    network.reset();
    UserList.clear();
  }
  // Runs both start steps and waits up to 10 s for LoginFinished. The connection is removed
  // afterwards so later signals cannot write to these locals once the function has returned.
  bool Login() {
    bool done = false, ok = false;
    auto c = QObject::connect(network.get(), &TNetwork::LoginFinished, [&](bool r) { done = true, ok = r; });
    network->InitNetData();
    network->InitNetWork();
    test::WaitFor([&] { return done; }, 10000);
    QObject::disconnect(c);
    return ok;
  }
  // Marks every channel logged in to the traversal server, as its login event would.
  void ChannelsUp() {
    // There is no hub, so channels never log in by themselves; tests set Connected to make ticks
    // treat them as up.
    for (auto& c : *network->NatChannels) c->Connected = true;
  }

  test::TempHome home;
  test::SpyneService spyne;
  test::LogCapture log;
  TBlackUserList black;
  std::shared_ptr<TRemoteUsers> users = std::make_shared<TRemoteUsers>(UserList, black, std::make_shared<SystemClock>());
  std::unique_ptr<TNetwork> network;
  QStringList failures, ads;
};

// Login makes two channels and user 7. ClearALLNatID runs once but AddNatID never, since no
// channel has logged in. WaitForService lets the background calls finish before the call log is
// read. Stopping reports ClientClosed and clears the IDs again.
TEST_F(NetworkTest, LoginRegistersNothingUntilChannelsLogIn) {
  ASSERT_TRUE(Login());
  ASSERT_TRUE(network->NatChannels);
  EXPECT_EQ(network->NatChannels->size(), 2u);
  EXPECT_EQ(network->WebUserInfo->UserID, "7");
  network->WaitForService();
  EXPECT_EQ(spyne.CallsOf("ClearALLNatID").size(), 1u);
  EXPECT_TRUE(spyne.CallsOf("AddNatID").empty());
  EXPECT_TRUE(log.Text().contains(QStringLiteral("  用户编号: 7")));
  network->FiniNetWork();
  network->WaitForService();
  EXPECT_EQ(spyne.CallsOf("ClientClosed").size(), 1u);
  EXPECT_EQ(spyne.CallsOf("ClearALLNatID").size(), 2u);
}

// Each refusal code reaches loginFailed exactly once with its own text after the same prefix. It
// leaves no channels and an empty user ID.
TEST_F(NetworkTest, RefusedLoginsShowTheirTextAndRetryAtTheNextTick) {
  const struct {
    QJsonArray answer;
    QString text;
  } cases[] = {
      {{"0", "5", "1", "1", "1", "60"}, QStringLiteral("登录失败:登录次数限制")},
      {{"0", "2", "", "", "", ""}, QStringLiteral("登录失败:密码不对")},
      {{"0", "1"}, QStringLiteral("登录失败:没有该用户")},
      {{"0", "3"}, QStringLiteral("登录失败:监控状态(需要密码)")},
      {{"0", "4"}, QStringLiteral("登录失败:帐号被禁止")},
  };
  for (const auto& c : cases) {
    spyne.Control({{"login_answer", c.answer}});
    failures.clear();
    EXPECT_FALSE(Login());
    EXPECT_EQ(failures, QStringList{c.text});
    EXPECT_FALSE(network->NatChannels) << "no channel, no ID under another account";
    EXPECT_TRUE(network->WebUserInfo->UserID.isEmpty());
  }
  // With no user ID, ClearALLNatID is never called.
  network->WaitForService();
  EXPECT_TRUE(spyne.CallsOf("ClearALLNatID").empty());
  const size_t logins = spyne.CallsOf("ClientLogin").size();
  network->ReConnectTimerTimer();  // no channels while MaxSession > 0: restart, log in again
  network->WaitForService();
  EXPECT_EQ(spyne.CallsOf("ClientLogin").size(), logins + 1);
}

// With MaxSession 0 no service call is made at all, even on a tick. CheckNatServer reports false
// and the log names the setting.
TEST_F(NetworkTest, MaxSessionZeroStartsNothing) {
  NetOption.MaxSession = 0;
  network->InitNetData();
  network->InitNetWork();
  network->ReConnectTimerTimer();
  network->WaitForService();
  EXPECT_TRUE(spyne.Calls().isEmpty());
  EXPECT_FALSE(network->CheckNatServer());
  EXPECT_TRUE(log.Text().contains(QStringLiteral("配置参数MaxSession应该大于0")));
}

// The service delays each answer by 4 s. Every step must still return at once, and a 20 ms timer
// on the window thread must never miss more than 500 ms.
TEST_F(NetworkTest, SlowOrAbsentServiceNeverHoldsTheWindow) {
  spyne.Control({{"delay_s", 4}});
  bool done = false;
  QObject::connect(network.get(), &TNetwork::LoginFinished, [&](bool) { done = true; });
  // The window's own timer keeps ticking throughout.
  QTimer beat;
  QElapsedTimer sinceBeat, total;
  qint64 longestGap = 0;
  QObject::connect(&beat, &QTimer::timeout, [&] {
    longestGap = std::max(longestGap, sinceBeat.restart());
  });
  sinceBeat.start();
  total.start();
  beat.start(20);
  network->InitNetData();
  network->InitNetWork();
  network->ReConnectTimerTimer();
  network->FiniNetWork();
  // Starting, ticking and stopping in a row while the first login is still waiting must all return
  // within 200 ms together.
  EXPECT_LT(total.elapsed(), 200) << "every step returned at once";
  network->InitNetData();
  network->InitNetWork();
  // The second start's login ends only when the 1.5 s limit expires, and it leaves no channels.
  ASSERT_TRUE(test::WaitFor([&] { return done; }, 20000));
  EXPECT_LT(longestGap, 500);
  EXPECT_FALSE(network->NatChannels);
  EXPECT_TRUE(log.Text().contains(QStringLiteral("调用webservice服务ClientLogin异常:")));
  // A service that is not there at all fails as fast.
  NetOption.WebServiceUrl = QString("http://127.0.0.1:%1/x").arg(test::DeadPort());
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(Login());
  EXPECT_LT(t.elapsed(), 3000);
}

// With 20 s ticks the report comes every fourth tick, so 8 ticks give two reports. 80 s is
// reported as Interval 1.
TEST_F(NetworkTest, OnLineMinutesAndRestarts) {
  ASSERT_TRUE(Login());
  ChannelsUp();
  for (int tick = 0; tick < 8; ++tick) network->ReConnectTimerTimer();
  network->WaitForService();
  auto reports = spyne.CallsOf("ClientContinue");
  ASSERT_EQ(reports.size(), 2u) << "every fourth tick of 20 s";
  EXPECT_EQ(reports[0]["args"].toObject()["Interval"].toInt(), 1);
  // At 60 s per tick, the two ticks after the last report, 120 s, are reported as Interval 2.
  NetOption.NetCheckTime = 60;
  for (int tick = 0; tick < 2; ++tick) network->ReConnectTimerTimer();
  network->WaitForService();
  reports = spyne.CallsOf("ClientContinue");
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2]["args"].toObject()["Interval"].toInt(), 2);
  // One channel loses its server: the next tick restarts everything.
  (*network->NatChannels)[1]->Connected = false;
  (*network->NatChannels)[1]->NatID = "5@6";
  // The channel marked down makes the next tick log its NatID and log in again.
  const size_t logins = spyne.CallsOf("ClientLogin").size();
  network->ReConnectTimerTimer();
  network->WaitForService();
  EXPECT_TRUE(log.Text().contains(QStringLiteral("5@6与Nat服务断开")));
  EXPECT_EQ(spyne.CallsOf("ClientLogin").size(), logins + 1);
  // A failing report restarts too.
  ASSERT_TRUE(network->NatChannels);
  ChannelsUp();
  spyne.Control({{"fault", true}});
  // The tick counter is set so the very next tick sends a report, which the faulting service makes
  // fail.
  network->ContinueTicks = 3;
  network->ReConnectTimerTimer();
  network->WaitForService();  // the report fails ...
  network->WaitForService();  // ... and the restart logs in again
  EXPECT_TRUE(log.Text().contains(QStringLiteral("ClientContinue异常:")));
  EXPECT_EQ(spyne.CallsOf("ClientLogin").size(), logins + 2);
}

// Of three pieces, "bad" has no "|", so four ad ticks produce only three calls to showAd.
TEST_F(NetworkTest, AdvertisementsTakeTurns) {
  spyne.Control({{"ads", QJsonArray{QStringLiteral("第一|http://one"), QStringLiteral("second|http://two"), "bad"}}});
  ASSERT_TRUE(Login());
  network->WaitForService();
  ASSERT_EQ(network->Ads.size(), 3);
  EXPECT_TRUE(network->ADTimer.isActive());
  for (int i = 0; i < 4; ++i) network->ADTimerTimer();
  // Second, a piece without "|" (the label keeps its text), first, second.
  EXPECT_EQ(ads, (QStringList{"second|http://two", QStringLiteral("第一|http://one"), "second|http://two"}));
}

// SMTP points at a closed port, so any mail fails. Only whether LastIP and config.ini change is
// checked.
TEST_F(NetworkTest, PublicAddressIsMailedOnlyWhenItChanged) {
  NetOption.SendIP = true;
  NetOption.MailAddr = QStringLiteral("owner@example.org");
  NetOption.LastIP = QStringLiteral("127.0.0.1");
  Option.SMTPAddr = QStringLiteral("127.0.0.1");
  Option.SMTPPort = test::DeadPort();
  network->SendMyIP();
  network->WaitForService();
  EXPECT_EQ(NetOption.LastIP, "127.0.0.1");
  EXPECT_FALSE(std::filesystem::exists(home / "config.ini")) << "unchanged: nothing saved";
  spyne.Control({{"ip", "203.0.113.9"}});
  // A different address from the service replaces LastIP and writes config.ini.
  network->SendMyIP();
  network->WaitForService();
  EXPECT_EQ(NetOption.LastIP, "203.0.113.9") << "saved even though the mail could not go out";
  EXPECT_TRUE(std::filesystem::exists(home / "config.ini"));
}

}  // namespace
}  // namespace vigil::remote
