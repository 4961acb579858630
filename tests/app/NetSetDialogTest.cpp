// The remote connection settings dialog driven through its widgets: each page applies exactly
// its keys (the user's other lines stay byte for byte) and posts WM_NET_SETTINGS_CHANGED once,
// refusals leave file and memory alone, cancel keeps all; the viewer list follows the
// viewers, forcing off ends a NAT link or closes a TCP connection, black-listing and
// unlocking are saved.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>

#include "AppTestSupport.h"
#include "DialogsTestSupport.h"
#include "platform/Gbk.h"
#include "remote/NetSetDialog.h"
#include "settings/Options.h"
#include "settings/SystemServices.h"

namespace vigil::remote {
namespace {

using Keys = std::map<std::string, std::string>;
using test::Gbk;

using test::ClickAndAnswerOk;

class FixedClock final : public Clock {
 public:
  TDateTime Now() const override { return now; }
  TDateTime now = 46000.5;  // 2025-12-09 12:00:00
};

// A NAT channel that records the link ends the dialog asks for.
class EndingLink final : public TNatLink {
 public:
  bool SendData(const void*, int, uint8_t) override { return true; }
  void EndLink() override { ++ended; }
  int ended = 0;
};

class NetSetDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TestApp();
    home_.reset();
    home_ = std::make_unique<test::TempHome>();
    ResetProgramFolder();
    test::WriteUserConfig(*home_);
    // The remote part of the file: an account, one black-listed name, and a line of the
    // user's own inside the section the dialog writes.
    UserList.clear();
    BlackUserList.clear();
    NetOption.MailAddr = QStringLiteral("me@example.org");
    NetOption.Port = 9100;
    UserList.push_back(std::make_unique<TUserInfo>(TUserInfo{QStringLiteral("station"), "net-pw", "mon-pw"}));
    BlackUserList.push_back(std::make_unique<TBlackList>(TBlackList{QStringLiteral("坏人")}));
    SaveNetOptions();
    std::string text = test::ReadFile(home_->path() / "config.ini");
    const std::string section = "[NetOptions]\n";
    text.insert(text.find(section) + section.size(), Gbk("; 远程设置\nMyRemoteNote=保留\n"));
    test::WriteFile(home_->path() / "config.ini", text);
    NetOption = TNetOption{};
    UserList.clear();
    BlackUserList.clear();
    LoadNetOptions();
    before_ = test::ReadFile(home_->path() / "config.ini");
    users_ = std::make_unique<TRemoteUsers>(UserList, BlackUserList, clock_);
  }
  void TearDown() override {
    users_.reset();
    UserList.clear();
    BlackUserList.clear();
    home_.reset();
    ResetProgramFolder();
  }
  TNetSetContext Context(std::optional<TWebUserInfo> web = std::nullopt) {
    TNetSetContext c;
    c.users = users_.get();
    c.webUser = std::move(web);
    c.closeLink = [this](const TDropped& d) { closed_.push_back(d); };
    c.publicAddressPage = QStringLiteral("http://127.0.0.1:1/ip");
    c.homePage = QStringLiteral("http://127.0.0.1/");
    c.signUpPage = QStringLiteral("http://127.0.0.1/register");
    return c;
  }
  static void Page(QDialog& d, const char* button) { d.findChild<QToolButton*>(QString::fromLatin1(button))->click(); }
  bool FileUnchanged() const { return before_ == test::ReadFile(home_->path() / "config.ini"); }
  void ExpectChange(const Keys& keys) {
    const test::FileChange c = test::CompareConfig(before_, test::ReadFile(home_->path() / "config.ini"));
    EXPECT_TRUE(c.othersKept) << c.detail;
    EXPECT_EQ(c.changed, keys);
    // What is in memory is what the file says.
    TNetOption reread;
    TUserList users;
    TBlackUserList black;
    LoadNetOptions(reread, users, black, home_->path() / "config.ini");
    EXPECT_EQ(reread.AllowRemote, NetOption.AllowRemote);
    EXPECT_EQ(reread.Rate, NetOption.Rate);
    EXPECT_EQ(reread.MaxSession, NetOption.MaxSession);
    ASSERT_EQ(users.size(), UserList.size());
    if (!users.empty()) EXPECT_EQ(users[0]->Pswd, UserList[0]->Pswd);
    EXPECT_EQ(black.size(), BlackUserList.size());
  }

  std::unique_ptr<test::TempHome> home_;
  std::string before_;
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>();
  std::unique_ptr<TRemoteUsers> users_;
  std::vector<TDropped> closed_;
  test::NotificationLog log_;
};

TEST_F(NetSetDialogTest, ShowsTheStoredValuesAndHidesWhatIsNeverEdited) {
  TfrmNetSet d(Context());
  d.show();
  EXPECT_EQ(d.windowTitle(), QStringLiteral("网络参数设置"));
  EXPECT_TRUE(d.chkAllow->isChecked());
  EXPECT_EQ(d.edtMaxSession->text(), "4");
  EXPECT_TRUE(d.rbRate[4]->isChecked());
  EXPECT_TRUE(d.rbPic[3]->isChecked());
  EXPECT_EQ(d.edtName->text(), "station");
  EXPECT_EQ(d.edtPswd->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(d.edtMonitorPswd->isEnabled());
  for (QWidget* w : std::initializer_list<QWidget*>{d.edtPort, d.chkSendMail, d.edtIPEmail}) EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(d.edtPort->text(), "9100");
  EXPECT_FALSE(d.edtIPEmail->isEnabled()) << "enabled only while chkSendMail is checked";
  d.chkSendMail->click();
  EXPECT_TRUE(d.edtIPEmail->isEnabled());
  // The dialog is as large as its pages need, and stays so.
  EXPECT_EQ(d.minimumSize(), d.maximumSize());
  // Apply only where there is something to apply.
  const struct {
    const char* button;
    bool apply;
  } pages[] = {{"btnLinkInfo", false}, {"btnBlack", false}, {"btnUser", true}, {"btnParam", true}};
  for (const auto& p : pages) {
    Page(d, p.button);
    EXPECT_EQ(d.btnApply->isEnabled(), p.apply) << p.button;
  }
  // Black-list entries read from the file have no times.
  ASSERT_EQ(d.lvBlack->topLevelItemCount(), 1);
  EXPECT_EQ(d.lvBlack->topLevelItem(0)->text(0), QStringLiteral("坏人"));
  EXPECT_EQ(d.lvBlack->topLevelItem(0)->text(1), "1899-12-30 00:00:00");
  EXPECT_EQ(d.lvBlack->topLevelItem(0)->text(2), "1899-12-30 00:00:00");
}

TEST_F(NetSetDialogTest, LiveBroadcastAccountDisablesTheRemoteAccessPassword) {
  TWebUserInfo live;
  live.MemberMode = QStringLiteral("2");
  TfrmNetSet d(Context(live));
  EXPECT_FALSE(d.edtMonitorPswd->isEnabled());
  EXPECT_EQ(d.edtMonitorPswd->text(), "mon-pw");
}

struct ApplyCase {
  const char* name;
  const char* pageButton;
  std::function<void(TfrmNetSet&)> edit;
  Keys keys;
};

TEST_F(NetSetDialogTest, EachPageAppliesExactlyItsKeysAndNotifiesOnce) {
  const ApplyCase cases[] = {
      {"parameters", "btnParam",
       [](TfrmNetSet& d) {
         d.chkAllow->click();
         d.rbRate[1]->click();
         d.rbPic[0]->click();
       },
       {{"NetOptions|AllowRemote", "0"}, {"NetOptions|Rate", "2"}, {"NetOptions|Quality", "1"}}},
      {"channel count is not stored by the parameters page", "btnParam",
       [](TfrmNetSet& d) { d.edtMaxSession->setText(QStringLiteral("9")); }, {}},
      {"account and channel count", "btnUser",
       [](TfrmNetSet& d) {
         d.edtMaxSession->setText(QStringLiteral("9"));
         d.edtName->setText(QStringLiteral(" 仓库 "));
         d.edtPswd->setText(QStringLiteral("new pw"));
         d.edtMonitorPswd->setText(QString());
       },
       {{"NetOptions|MaxSession", "9"}, {"UserInfo|User0", " 仓库 "}, {"UserInfo|Pswd0", "new pw"},
        {"UserInfo|MonitorPswd0", ""}}},
      {"an empty channel count is stored as 0", "btnUser", [](TfrmNetSet& d) { d.edtMaxSession->clear(); },
       {{"NetOptions|MaxSession", "0"}}},
      {"a stored port the hidden box cannot read back is kept", "btnParam",
       [](TfrmNetSet& d) {
         NetOption.Port = -1;
         d.edtPort->setText(QStringLiteral("-1"));
         d.rbPic[2]->click();
       },
       {{"NetOptions|Quality", "3"}, {"NetOptions|Port", "-1"}}},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    {
      TfrmNetSet d(Context());
      d.show();
      Page(d, c.pageButton);
      c.edit(d);
      test::ModalAnswerer answers;
      d.btnApply->click();
      EXPECT_EQ(answers.Unexpected(), 0);
    }
    ExpectChange(c.keys);
    EXPECT_EQ(log_.Take(), std::vector<int>{WM_NET_SETTINGS_CHANGED});
    TearDown();
  }
}

TEST_F(NetSetDialogTest, RefusalAndCancelChangeNothing) {
  {
    // An empty network password stores nothing, not even the channel count.
    TfrmNetSet d(Context());
    d.show();
    Page(d, "btnUser");
    d.edtMaxSession->setText(QStringLiteral("7"));
    d.edtPswd->clear();
    EXPECT_EQ(ClickAndAnswerOk(d.btnApply), QStringLiteral("系统提示|网络密码不能为空!"));
    EXPECT_EQ(d.focusWidget(), d.edtPswd);
  }
  EXPECT_TRUE(FileUnchanged());
  EXPECT_EQ(NetOption.MaxSession, 4);
  EXPECT_EQ(UserList[0]->Pswd, "net-pw");
  EXPECT_TRUE(log_.Take().empty());
  {
    TfrmNetSet d(Context());
    d.show();
    d.chkAllow->click();
    d.rbRate[0]->click();
    Page(d, "btnUser");
    d.edtPswd->setText(QStringLiteral("x"));
    d.btnCancel->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
  }
  EXPECT_TRUE(FileUnchanged());
  EXPECT_TRUE(NetOption.AllowRemote);
  EXPECT_EQ(NetOption.Rate, 5);
  EXPECT_EQ(UserList[0]->Pswd, "net-pw");
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(NetSetDialogTest, NumberBoxesTakeDigitsOnlyAndMnemonicsReachTheirControls) {
  TfrmNetSet d(Context());
  d.show();
  d.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
  d.edtMaxSession->clear();
  EXPECT_EQ(d.edtMaxSession->maxLength(), 9) << "any number typed fits";
  QTest::keyClicks(d.edtMaxSession, QStringLiteral("1a2-"));
  EXPECT_EQ(d.edtMaxSession->text(), "12");
  QTest::keyClick(d.edtMaxSession, Qt::Key_Backspace);
  EXPECT_EQ(d.edtMaxSession->text(), "1");
  QTest::keyClick(&d, Qt::Key_E, Qt::AltModifier);  // the button clicks itself a moment later
  EXPECT_TRUE(test::WaitFor([&] { return !d.chkAllow->isChecked(); })) << "Alt+E toggles 允许远程连接";
  Page(d, "btnUser");
  QTest::keyClick(&d, Qt::Key_P, Qt::AltModifier);
  EXPECT_TRUE(d.edtPswd->hasFocus());
  // Tab runs down the account boxes in the order they are shown.
  QTest::keyClick(d.edtPswd, Qt::Key_Tab);
  EXPECT_TRUE(d.edtMonitorPswd->hasFocus());
  QTest::keyClick(d.edtMonitorPswd, Qt::Key_Backtab);
  QTest::keyClick(d.edtPswd, Qt::Key_Backtab);
  EXPECT_TRUE(d.edtName->hasFocus());
}

TEST_F(NetSetDialogTest, ViewerListFollowsTheViewersAndItsButtonsActOnTheSelectedRow) {
  clock_->now = 46000.5;
  EndingLink nat;
  nat.NatID = QStringLiteral("1@2");
  users_->NatLogin(nat, {Gbk("远方"), "mon-pw", "[1]"});
  TfrmNetSet d(Context());
  d.show();
  Page(d, "btnLinkInfo");
  ASSERT_EQ(d.lvUserOnLine->topLevelItemCount(), 1);
  EXPECT_EQ(d.lvUserOnLine->topLevelItem(0)->text(3), "2025-12-09 12:00:00");
  // A TCP viewer logs in while the dialog is open: its row comes without a refresh.
  ASSERT_TRUE(users_->TcpLogin({"station", "net-pw", "[1]"}, QStringLiteral("10.0.0.7"), 5123, 77));
  ASSERT_TRUE(test::WaitFor([&] { return d.lvUserOnLine->topLevelItemCount() == 2; }));
  const QTreeWidgetItem* row = d.lvUserOnLine->topLevelItem(1);
  EXPECT_EQ(row->text(0), "station");
  EXPECT_EQ(row->text(1), "10.0.0.7");
  EXPECT_EQ(row->text(2), "5123");

  // Without a selected row the buttons do nothing.
  d.lvUserOnLine->clearSelection();
  d.btnForceDisconnect->click();
  d.btnAddToBlack->click();
  EXPECT_TRUE(closed_.empty());
  EXPECT_EQ(users_->OnlineCount(), 2u);

  // Forcing the NAT viewer off ends its channel's link and clears the channel first.
  d.lvUserOnLine->setCurrentItem(d.lvUserOnLine->topLevelItem(0));
  d.btnForceDisconnect->click();
  ASSERT_EQ(closed_.size(), 1u);
  EXPECT_EQ(closed_[0].Channel, &nat);
  EXPECT_EQ(nat.User, nullptr);
  EXPECT_EQ(d.lvUserOnLine->topLevelItemCount(), 1);
  d.btnRefresh->click();
  EXPECT_EQ(d.lvUserOnLine->topLevelItemCount(), 1);
  EXPECT_TRUE(FileUnchanged()) << "forcing off stores nothing";

  // Black-listing the TCP viewer closes its connection, lists and saves the name.
  clock_->now = 46001.0;
  d.lvUserOnLine->setCurrentItem(d.lvUserOnLine->topLevelItem(0));
  d.btnAddToBlack->click();
  ASSERT_EQ(closed_.size(), 2u);
  EXPECT_EQ(closed_[1].Connection, 77u);
  EXPECT_EQ(d.lvUserOnLine->topLevelItemCount(), 0);
  ASSERT_EQ(d.lvBlack->topLevelItemCount(), 2);
  EXPECT_EQ(d.lvBlack->topLevelItem(1)->text(1), "2025-12-10 00:00:00");
  EXPECT_EQ(d.lvBlack->topLevelItem(1)->text(2), "2025-12-09 12:00:00");
  ExpectChange({{"BlackList|User1", "station"}});
  EXPECT_FALSE(users_->TcpLogin({"station", "net-pw", "[1]"}, QStringLiteral("10.0.0.7"), 5124, 78));

  // Unlocking the first name takes it out of the file; the other moves up.
  Page(d, "btnBlack");
  d.lvBlack->clearSelection();
  d.btnUnLock->click();
  EXPECT_EQ(BlackUserList.size(), 2u);
  d.lvBlack->setCurrentItem(d.lvBlack->topLevelItem(0));
  d.btnUnLock->click();
  EXPECT_EQ(d.lvBlack->topLevelItemCount(), 1);
  ExpectChange({{"BlackList|User0", "station"}});
  EXPECT_TRUE(log_.Take().empty()) << "the lists take effect at once, without a notification";
}

// Addresses that guessed too many passwords show in the black list while their block lasts,
// also when the block comes while the dialog is open; unlocking lifts the block and stores
// nothing.
TEST_F(NetSetDialogTest, TemporaryBlocksAreListedAndCanBeLifted) {
  clock_->now = 46000.5;
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(users_->TcpLogin({"station", "guess", "[1]"}, QStringLiteral("10.0.0.8"), 5000, 1));
  TfrmNetSet d(Context());
  d.show();
  Page(d, "btnBlack");
  ASSERT_EQ(d.lvBlack->topLevelItemCount(), 2);
  EXPECT_EQ(d.lvBlack->topLevelItem(0)->text(0), QStringLiteral("坏人"));
  EXPECT_EQ(d.lvBlack->topLevelItem(1)->text(0), QStringLiteral("10.0.0.8 (暂时封锁至12:10:00)"));
  EXPECT_EQ(d.lvBlack->topLevelItem(1)->text(1), "2025-12-09 12:00:00");
  EXPECT_EQ(d.lvBlack->topLevelItem(1)->text(2), "2025-12-09 12:00:00");

  for (int i = 0; i < 6; ++i) users_->Guard().Failed(QStringLiteral("10.0.0.9"), {});
  ASSERT_TRUE(test::WaitFor([&] { return d.lvBlack->topLevelItemCount() == 3; }));
  d.lvBlack->setCurrentItem(d.lvBlack->topLevelItem(1));
  d.btnUnLock->click();
  ASSERT_EQ(d.lvBlack->topLevelItemCount(), 2);
  EXPECT_EQ(d.lvBlack->topLevelItem(1)->text(0), QStringLiteral("10.0.0.9 (暂时封锁至12:10:00)"));
  EXPECT_EQ(users_->Guard().Admit(QStringLiteral("10.0.0.8"), QStringLiteral("station")).kind, TAdmit::Check);
  EXPECT_TRUE(users_->TcpLogin({"station", "net-pw", "[1]"}, QStringLiteral("10.0.0.8"), 5001, 2));
  EXPECT_EQ(BlackUserList.size(), 1u);
  EXPECT_TRUE(FileUnchanged());
}

TEST_F(NetSetDialogTest, AddressesGoToTheirLabelsAndTheClipboard) {
  TfrmNetSet d(Context());
  // The answer comes later: only the message box may be the modal window then.
  d.setWindowModality(Qt::NonModal);
  d.show();
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  d.btn1->click();
  const QString local = LocalAddress().trimmed();
  EXPECT_EQ(d.lblLocalIP->text(), local.isEmpty() ? QStringLiteral("(无法得到本地IP)") : local);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), local.isEmpty() ? QStringLiteral("before") : local);
  // No page at that address: an error for the user, the label as it was.
  const QString wanBefore = d.lblWanIP->text();
  test::ModalAnswerer answers;
  QString said;
  answers.Expect(test::PressMessageButton(QStringLiteral("确定"), &said));
  d.BitBtn1->click();
  EXPECT_FALSE(d.BitBtn1->isEnabled()) << "one lookup at a time";
  ASSERT_TRUE(test::WaitFor([&] { return answers.AllAnswered(); }, 15000));
  EXPECT_TRUE(said.startsWith(QStringLiteral("系统提示|无法得到外网IP："))) << said.toStdString();
  EXPECT_EQ(d.lblWanIP->text(), wanBefore);
  EXPECT_TRUE(d.BitBtn1->isEnabled());
}

}  // namespace
}  // namespace vigil::remote
