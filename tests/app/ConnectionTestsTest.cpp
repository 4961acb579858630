// "发送测试邮件" and "测试FTP" in the alarm dialog against real servers on loopback: the window
// stays free while the test runs, and the server's own answer is shown.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "AppTestSupport.h"
#include "DialogsTestSupport.h"
#include "MailFixtures.h"
#include "dialogs/AlarmModeEditor.h"
#include "dialogs/AlarmSetDialog.h"

namespace vigil {
namespace {

// Each test starts from the standard user config in a temporary home, with a FakeHost standing in
// for the station.
class ConnectionTestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TestApp();
    test::WriteUserConfig(home_);
  }
  // Runs the test of `button` and returns what the label says once it is done.
  static QString RunTest(QPushButton* button, QLabel* label) {
    button->click();
    EXPECT_FALSE(button->isEnabled()) << "one test at a time";
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("正在"))) << "the window goes on while it runs";
    EXPECT_TRUE(test::WaitFor([&] { return button->isEnabled(); }, 30000));
    return label->text();
  }
  test::TempHome home_;
  test::FakeHost host_;
};

TEST_F(ConnectionTestsTest, TestMailShowsTheServersAnswer) {
  const auto inbox = home_.path() / "inbox";
  std::filesystem::create_directories(inbox);
  // A Python SMTP server on loopback stores each mail it receives in the inbox folder, so the mail
  // can be counted and parsed afterwards.
  test::PyServer smtp("smtp_server.py", {"--dir", test::Path(inbox)});
  TfrmAlarmSet dialog(host_, {});
  dialog.show();
  TAlarmModeEditor& m = *dialog.mode;
  // Sub-page 2 holds the mail settings; manual mode lets the SMTP host and port be typed in.
  m.ShowSubPage(2);
  m.rbEmailManual->click();
  m.edtEmailSMTP->setText(QStringLiteral("127.0.0.1"));
  m.edtSMTPPort->setText(QString::number(smtp.port()));
  m.edtEmail->setText(QStringLiteral("station@example.org"));
  m.edtEmailAddr->setText(QStringLiteral("guard@example.org"));
  const QString said = RunTest(m.btnTestEmail, m.lblTestEmail);
  EXPECT_TRUE(said.startsWith(QStringLiteral("成功"))) << said.toStdString();
  // 250 is the SMTP success reply, so its presence shows the label carries the server's own
  // answer.
  EXPECT_TRUE(said.contains(QStringLiteral("250"))) << said.toStdString();
  ASSERT_EQ(test::MailCountIn(inbox), 1);
  const QJsonArray mails = test::ParseMails(inbox);
  EXPECT_TRUE(mails.at(0).toObject().value(QStringLiteral("subject")).toString().contains(QStringLiteral("测试邮件")));

  // A port with no server behind it must end in a "失败" label rather than a hang, since RunTest
  // waits for the button.
  m.edtSMTPPort->setText(QString::number(test::DeadPort()));
  const QString failed = RunTest(m.btnTestEmail, m.lblTestEmail);
  EXPECT_TRUE(failed.startsWith(QStringLiteral("失败"))) << failed.toStdString();
}

TEST_F(ConnectionTestsTest, TestFtpUploadsAFileAndShowsTheServersAnswer) {
  const auto ftpHome = home_.path() / "ftp";
  std::filesystem::create_directories(ftpHome);
  test::PyServer ftp("ftp_server.py", {"--home", test::Path(ftpHome)});
  TfrmAlarmSet dialog(host_, {});
  dialog.show();
  TAlarmModeEditor& m = *dialog.mode;
  // Sub-page 3 holds the FTP settings.
  m.ShowSubPage(3);
  m.edtFtpIP->setText(QStringLiteral("127.0.0.1"));
  m.edtFtpPort->setText(QString::number(ftp.port()));
  m.edtFtpUserName->setText(QStringLiteral("alarm"));
  m.edtFtpPswd->setText(QStringLiteral("secret"));
  m.edtFtpDir->setText(QStringLiteral("cam"));
  const QString said = RunTest(m.btnTestFtp, m.lblTestFtp);
  EXPECT_TRUE(said.startsWith(QStringLiteral("成功"))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("226"))) << said.toStdString();
  // The test file lands in the "cam" folder under the server's home, which shows edtFtpDir is
  // used.
  EXPECT_TRUE(std::filesystem::exists(ftpHome / "cam" / "vigil_ftp_test.txt"));

  // With the wrong password the server refuses the login with FTP reply 530, and that refusal must
  // appear in the label.
  m.edtFtpPswd->setText(QStringLiteral("wrong"));
  const QString refused = RunTest(m.btnTestFtp, m.lblTestFtp);
  EXPECT_TRUE(refused.startsWith(QStringLiteral("失败"))) << refused.toStdString();
  EXPECT_TRUE(refused.contains(QStringLiteral("530"))) << "the server's own refusal: " << refused.toStdString();
}

}  // namespace
}  // namespace vigil
