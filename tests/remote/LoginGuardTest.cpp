// The login guard's rules on a clock the test moves: a source's growing wait and its blocks,
// an account under a spread attack that holds back failed sources but never a clean one,
// forgetting, the bounded table, and the blocks the dialog lists and lifts.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TempHome.h"
#include "remote/LoginGuard.h"

namespace vigil::remote {
namespace {

class LoginGuardTest : public ::testing::Test {
 protected:
  explicit LoginGuardTest(TLoginLimits limits = {})
      : guard(wall, limits, [this] { return nowMs; }) {}
  void Advance(int64_t ms) {
    nowMs += ms;
    wall->AdvanceSeconds(static_cast<double>(ms) / 1000.0);
  }
  // "check", "wait N" or "refuse".
  std::string Admit(const QString& source, const QString& account = {}) {
    const TAdmission a = guard.Admit(source, account);
    switch (a.kind) {
      case TAdmit::Check: return "check";
      case TAdmit::Wait: return "wait " + std::to_string(a.waitMs);
      case TAdmit::Refuse: return "refuse";
    }
    return "?";
  }
  int64_t nowMs = 1'000'000;
  std::shared_ptr<ManualClock> wall = std::make_shared<ManualClock>(45000.5);
  TLoginGuard guard;
  test::TempHome home;
};

TEST_F(LoginGuardTest, ASourceWaitsLongerAfterEachFailureAndIsThenBlocked) {
  test::LogCapture log(home / "log.txt");
  const QString s = "10.0.0.5";
  // After each failure (counted from 1): what the next login gets at once.
  const char* ladder[] = {"check", "check", "wait 1000", "wait 2000", "wait 4000", "refuse"};
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(Admit(s), i == 0 ? "check" : ladder[i - 1]) << "before failure " << i + 1;
    if (i >= 3) Advance(1000 << (i - 3));
    guard.Failed(s, {});
    EXPECT_EQ(Admit(s), ladder[i]) << "after failure " << i + 1;
  }
  EXPECT_EQ(Admit("10.0.0.6"), "check") << "another address is not held back";
  EXPECT_TRUE(log.Text().contains(QStringLiteral("10.0.0.5密码错误次数过多, 暂时封锁10分钟"))) << log.Text().toStdString();

  Advance(10 * 60'000 - 1);
  EXPECT_EQ(Admit(s), "refuse");
  Advance(1);
  EXPECT_EQ(Admit(s), "check") << "the block is over";
  guard.Failed(s, {});
  EXPECT_EQ(Admit(s), "refuse") << "one failure after a block is enough for the next";
  Advance(20 * 60'000 - 1);
  EXPECT_EQ(Admit(s), "refuse") << "and it lasts twice as long";
  Advance(1);
  guard.Succeeded(s);
  EXPECT_EQ(Admit(s), "check");
  guard.Failed(s, {});
  EXPECT_EQ(Admit(s), "check") << "a right password cleared the failures";

  Advance(60 * 60'000 + 1);
  guard.Failed(s, {});
  guard.Failed(s, {});
  EXPECT_EQ(Admit(s), "check") << "failures older than an hour are forgotten";
}

TEST_F(LoginGuardTest, AnAttackSpreadOverAddressesNeverShutsOutACleanAddress) {
  const QString account = QStringLiteral("张三");
  // Ten addresses with one wrong password each: none of them alone is held back.
  for (int i = 0; i < 10; ++i) {
    const QString s = QStringLiteral("10.1.0.%1").arg(i);
    ASSERT_EQ(Admit(s, account), "check") << i;
    guard.Failed(s, account);
  }
  // Ten failures on the account: an address that failed waits, longer after each failure.
  const int64_t waits[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000, 30000};
  for (int i = 0; i < 10; ++i) {
    const QString s = QStringLiteral("10.1.0.%1").arg(i);
    ASSERT_EQ(Admit(s, account), "wait " + std::to_string(waits[i])) << i;
    EXPECT_EQ(Admit(QStringLiteral("10.9.0.%1").arg(i), account), "check") << "a clean address never waits";
    Advance(waits[i]);
    guard.Failed(s, account);
  }
  EXPECT_EQ(Admit("10.1.0.3", account), "refuse") << "twenty failures: failed addresses are refused";
  EXPECT_EQ(Admit("10.1.0.3", {}), "check") << "for that account only";
  EXPECT_EQ(Admit("10.9.9.9", account), "check") << "an address that never failed is checked at once";
  const auto rows = guard.Blocks();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].account);
  EXPECT_EQ(rows[0].who, account);
  EXPECT_NEAR(rows[0].until - rows[0].since, 10.0 / (24 * 60), 1e-9);
  EXPECT_TRUE(guard.Unblock(true, account));
  EXPECT_FALSE(guard.Unblock(true, account));
  EXPECT_EQ(Admit("10.1.0.3", account), "check");
}

class SmallLoginGuardTest : public LoginGuardTest {
 protected:
  SmallLoginGuardTest() : LoginGuardTest(Limits()) {}
  static TLoginLimits Limits() {
    TLoginLimits l;
    l.maxSources = 8;
    return l;
  }
};

// A thousand addresses fail once each against a table of eight: the blocked ones stay, the
// oldest of the rest make room.
TEST_F(SmallLoginGuardTest, TheTableStaysBoundedAndKeepsItsBlocks) {
  guard.Failed("10.4.0.1", {});
  guard.Failed("10.4.0.1", {});
  for (int i = 0; i < 4; ++i)
    for (int f = 0; f < 6; ++f) guard.Failed(QStringLiteral("10.2.0.%1").arg(i), {});
  for (int i = 0; i < 1000; ++i) {
    Advance(1);
    guard.Failed(QStringLiteral("10.3.%1.%2").arg(i / 256).arg(i % 256), {});
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Admit(QStringLiteral("10.2.0.%1").arg(i)), "refuse") << i;
  EXPECT_EQ(guard.Blocks().size(), 4u);
  guard.Failed("10.4.0.1", {});
  EXPECT_EQ(Admit("10.4.0.1"), "check") << "its two old failures made room: this is its first again";
  ASSERT_TRUE(guard.Unblock(false, "10.2.0.1"));
  EXPECT_EQ(Admit("10.2.0.1"), "check");
}

TEST(LoginSource, AddressesAndIpv6Prefixes) {
  EXPECT_EQ(LoginSource(QHostAddress("192.0.2.7")), "192.0.2.7");
  EXPECT_EQ(LoginSource(QHostAddress("::ffff:192.0.2.7")), "192.0.2.7");
  EXPECT_EQ(LoginSource(QHostAddress("2001:db8:1:2:aaaa::1")), "2001:db8:1:2::/64");
  EXPECT_EQ(LoginSource(QHostAddress("2001:db8:1:2:bbbb::9")), "2001:db8:1:2::/64");
}

}  // namespace
}  // namespace vigil::remote
