// The system options dialog, the alarm settings dialog and the first-run wizard, driven
// through their widgets: each page applies exactly its keys (the user's other lines stay byte
// for byte), posts its notification once, refuses what does not read, and cancel keeps all.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <functional>

#include "AppTestSupport.h"
#include "DialogsTestSupport.h"
#include "dialogs/AlarmModeEditor.h"
#include "dialogs/AlarmSetDialog.h"
#include "dialogs/GuideDialog.h"
#include "dialogs/HotKeyEdit.h"
#include "dialogs/SysOptionDialog.h"
#include "settings/Options.h"
#include "settings/SystemServices.h"

namespace vigil {
namespace {

using test::ClickAndAnswerOk;

using Keys = std::map<std::string, std::string>;
using Notes = std::vector<int>;

// Each test works on a fresh temporary home holding the user's config file, drives one dialog
// through its widgets, and then compares the file with the snapshot taken here to see which keys
// were written and whether every other line stayed byte for byte.
class SettingsDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TestApp();
    home_.reset();  // the old home gives VIGIL_HOME back before the new one takes it
    // home_ is a pointer so that the loops below can call SetUp again for each case; the old home
    // is released on the line above before this one is made.
    home_ = std::make_unique<test::TempHome>();
    ResetProgramFolder();
    // Points the XDG config folder into the temporary home, so anything written there lands inside
    // the test's folder and goes away with it.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home_->path() / "xdg").string()));
    test::WriteUserConfig(*home_);
    // The snapshot that Change and FileUnchanged compare against; tests that rewrite the file on
    // purpose (the wizard tests) take it again afterwards.
    before_ = test::ReadFile(home_->path() / "config.ini");
  }
  void TearDown() override {
    home_.reset();
    ResetProgramFolder();
  }
  // Reports the keys whose values differ from the snapshot, as "section|key" to new value, and
  // whether all other lines were kept.
  test::FileChange Change() const { return test::CompareConfig(before_, test::ReadFile(home_->path() / "config.ini")); }
  bool FileUnchanged() const { return before_ == test::ReadFile(home_->path() / "config.ini"); }
  static void Page(QDialog& d, const char* button) {
    d.findChild<QToolButton*>(QString::fromLatin1(button))->click();
  }
  // Checks the written keys exactly: a key the page should not touch, or a missing key, makes the
  // map comparison fail.
  void ExpectChange(const Keys& keys) {
    const test::FileChange c = Change();
    EXPECT_TRUE(c.othersKept) << c.detail;
    EXPECT_EQ(c.changed, keys);
    // What is in memory is what the file says.
    TOption reread;
    // Reading the file back into a separate TOption shows that the global Option and the saved
    // file agree after apply, for a sample of fields from the system and alarm pages.
    LoadOptions(reread, home_->path() / "config.ini");
    EXPECT_EQ(reread.WindowTitle, Option.WindowTitle);
    EXPECT_EQ(reread.MinDiskSpace, Option.MinDiskSpace);
    EXPECT_EQ(reread.TimesCount, Option.TimesCount);
    EXPECT_EQ(reread.FTPSecs, Option.FTPSecs);
  }

  std::unique_ptr<test::TempHome> home_;
  std::string before_;
  // host_ and log_ are not recreated by SetUp, so a loop that calls SetUp per case shares them;
  // log_.Take empties the log, so each case sees only its own notifications.
  test::FakeHost host_;
  test::NotificationLog log_;
};

// One row of the system-options table: the page button's object name, the widget edits, the exact
// keys expected in the file, and the notifications expected in posting order.
struct SysCase {
  const char* name;
  const char* pageButton;
  std::function<void(TfrmSysOption&)> edit;
  Keys keys;
  Notes notes;
};

TEST_F(SettingsDialogsTest, SystemOptionsPagesApplyExactlyTheirKeys) {
  // Widget arrays are 0-based while keys are 1-based: chkVideo[2] becomes Camera|UseVideo3 and
  // edtMsg[8] becomes Camera|DispMsg9. Texts are trimmed before storing, so "  仓库监控 " is saved
  // without its blanks and an all-blank title writes nothing. Applying the camera page writes
  // Camera|CameraNum in both camera cases, so it is expected beside the edited rows.
  const SysCase cases[] = {
      {"title only", "btnPageSystem", [](TfrmSysOption& d) { d.edtCaption->setText(QStringLiteral("  仓库监控 ")); },
       {{"系统参数|窗口标题", "仓库监控"}}, {}},
      {"empty title keeps the old one", "btnPageSystem", [](TfrmSysOption& d) { d.edtCaption->setText(QStringLiteral("  ")); },
       {}, {}},
      {"compressor only", "btnPageSystem", [](TfrmSysOption& d) { d.cbbComp->setCurrentIndex(1); },
       {{"系统参数|压缩格式", "1"}}, {WM_CAPTURE_SETTINGS_CHANGED}},
      {"size only", "btnPageSystem", [](TfrmSysOption& d) { d.cbbVideoSize->setCurrentIndex(3); },
       {{"系统参数|视频尺寸", "3"}}, {WM_VIDEO_SIZE_CHANGED, WM_CAPTURE_SETTINGS_CHANGED}},
      {"video folder", "btnPageSystem", [](TfrmSysOption& d) { d.videoPath.edit->setText(QStringLiteral("/srv/录像/")); },
       {{"系统参数|存储路径", "/srv/录像/"}}, {WM_CAPTURE_SETTINGS_CHANGED}},
      {"disk, flags, radio pairs", "btnPageSystem",
       [](TfrmSysOption& d) {
         // " 800 " is trimmed and stored as 800; each click below toggles a flag or picks the
         // other radio of a pair, so the expected values are the opposites of the user's file.
         d.edtDiskSize->setText(QStringLiteral(" 800 "));
         d.chkDispTime->click();
         d.rbStopSave->click();
         d.rbFileName2->click();
         d.rb2->click();
         d.edtSaveTime->setValue(45);
         d.chkNewVideoTip->click();
         d.chkMsgTip->click();
         d.chkDirectVigil->click();
         d.chkAlarmRect->click();
         d.chkDispMsg->click();
       },
       {{"系统参数|磁盘空间", "800"}, {"系统参数|显示时间", "0"}, {"系统参数|存盘模式", "2"},
        {"系统参数|文件名命名模式", "2"}, {"系统参数|录像方式", "2"}, {"系统参数|保存间隔时间", "45"},
        {"系统参数|NewVideoTip", "0"}, {"系统参数|MsgTip", "1"}, {"系统参数|直接监控", "0"},
        {"系统参数|显示框框", "0"}, {"系统参数|显示标题", "0"}},
       {}},
      {"run at start-up", "btnPageSystem", [](TfrmSysOption& d) { d.chkAutoRun->click(); },
       {{"系统参数|直接运行", "1"}}, {}},
      {"camera title with blanks is unchanged", "btnPageCamera",
       [](TfrmSysOption& d) { d.edtMsg[0]->setText(QStringLiteral("  镜头1 ")); },
       {{"Camera|CameraNum", "4"}}, {}},
      {"camera rows", "btnPageCamera",
       [](TfrmSysOption& d) {
         // The third camera's video is switched and the second camera's audio is turned on with
         // its second source, the fourth camera is set to preview only, and the ninth camera gets
         // a title.
         d.chkVideo[2]->click();
         d.chkAudio[1]->click();
         d.cbbAudio[1]->setCurrentIndex(1);
         d.chkPreview[3]->click();
         d.edtMsg[8]->setText(QStringLiteral("后门"));
       },
       {{"Camera|CameraNum", "4"}, {"Camera|UseVideo3", "0"}, {"Camera|UseAudio2", "1"},
        {"Camera|AudioIdx2", "1"}, {"Camera|OnlyPrvw4", "1"}, {"Camera|DispMsg9", "后门"}},
       {WM_CAPTURE_SETTINGS_CHANGED}},
      {"schedule untouched keeps seconds the pickers do not show", "btnPageSchedule", [](TfrmSysOption&) {}, {}, {}},
      {"schedule window", "btnPageSchedule",
       [](TfrmSysOption& d) {
         // Turning on the timed watch and picking 8:30 stores a date-time whose date part stays as
         // it was and whose time is the picked one.
         d.chkDSVigil->click();
         d.dtp2->setTime(QTime(8, 30));
         d.chkSameDay->click();
       },
       {{"定时监控|允许定时监控", "1"}, {"定时监控|定时监控开始时间", "2007-10-1 8:30:00"},
        {"定时监控|定时监控_每天", "1"}},
       {}},
      {"timed shutdown", "btnPageSchedule",
       [](TfrmSysOption& d) {
         // The shutdown date and time are stored together in "year-month-day h:mm:ss" form,
         // 2024-5-6 22:15:00 here, even though the every-day box is ticked afterwards.
         d.chkDSGJ->click();
         d.dtp5->setDate(QDate(2024, 5, 6));
         d.dtp6->setTime(QTime(22, 15));
         d.chkEveryday->click();
       },
       {{"定时监控|定时关机", "1"}, {"定时监控|定时关机时间", "2024-5-6 22:15:00"}, {"定时监控|定时关机_每天", "1"}},
       {}},
      {"protection", "btnPageSecurity",
       [](TfrmSysOption& d) {
         // Both security edits post WM_HOTKEY_CHANGED once, and so do the boss key and the
         // shutdown option below.
         d.chkUsePswd->click();
         d.chkR_View->click();
       },
       {{"安全设定|启用密码保护", "1"}, {"安全设定|查看监控记录", "0"}}, {WM_HOTKEY_CHANGED}},
      {"boss key typed", "btnPageSecurity",
       [](TfrmSysOption& d) {
         d.chkBossKey->click();
         // Ctrl+Alt+B is stored as 49218, the decimal form of 0xC042 that
         // HotKeyBoxHoldsTheStoredShortcutValue expects for the same keys.
         QTest::keyClick(d.hkBossKey, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
       },
       {{"安全设定|启用老板键", "1"}, {"安全设定|老板键", "49218"}}, {WM_HOTKEY_CHANGED}},
      {"shutdown refused", "btnPageSecurity", [](TfrmSysOption& d) { d.rbNotAllowShutDown->click(); },
       {{"安全设定|退出选项", "2"}, {"Security|Shutdown Mode", "2"}}, {WM_HOTKEY_CHANGED}},
  };
  // The loop runs its own SetUp and TearDown so every case starts from the untouched user file;
  // the first pass repeats the fixture's own SetUp, which the reset of home_ handles.
  for (const SysCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    {
      // The dialog lives in its own block, so it is destroyed before the file and the log are
      // checked; what is found there was written by apply alone.
      TfrmSysOption dialog(host_);
      dialog.show();
      Page(dialog, c.pageButton);
      c.edit(dialog);
      // No answer is expected, so any modal box that apply opens is counted as unexpected.
      test::ModalAnswerer answers;  // no box may open
      dialog.btnApply->click();
      EXPECT_EQ(answers.Unexpected(), 0);
      EXPECT_TRUE(dialog.isVisible()) << "there is no OK button: apply leaves the dialog open";
    }
    ExpectChange(c.keys);
    EXPECT_EQ(log_.Take(), c.notes);
    // Only the start-up case also has to leave an entry on disk; the other cases are not checked
    // for it.
    if (std::string(c.name) == "run at start-up") EXPECT_TRUE(std::filesystem::exists(AutoRunEntryPath()));
    TearDown();
  }
}

// Cancel must drop edits from several pages, and a refused number must stop the whole apply, not
// only the field that failed to read.
TEST_F(SettingsDialogsTest, SystemOptionsCancelAndRefusedNumbersChangeNothing) {
  const TOption kept = Option;
  {
    TfrmSysOption dialog(host_);
    dialog.show();
    dialog.edtCaption->setText(QStringLiteral("新标题"));
    Page(dialog, "btnPageSecurity");
    dialog.chkUsePswd->click();
    dialog.chkR_Exit->click();
    // Cancel hides the dialog, unlike apply, which leaves it open.
    dialog.btnCancel->click();
    EXPECT_FALSE(dialog.isVisible());
  }
  EXPECT_TRUE(FileUnchanged());
  EXPECT_EQ(Option.UsePassword, kept.UsePassword);
  EXPECT_EQ(Option.WindowTitle, kept.WindowTitle);

  const struct {
    const char* page;
    std::function<void(TfrmSysOption&)> edit;
    const char* message;
  } refused[] = {
      {"btnPageSystem",
       [](TfrmSysOption& d) {
         // The start-up flag and the video size are edited before the bad disk size, so the checks
         // after apply show that fields read before the failing one are not kept either.
         d.chkAutoRun->click();
         d.cbbVideoSize->setCurrentIndex(0);
         d.edtDiskSize->setText(QStringLiteral("12a"));
       },
       "'12a' is not a valid integer value"},
      {"btnPageSystem", [](TfrmSysOption& d) { d.edtDiskSize->setText(QStringLiteral("-5")); },
       "'-5' is not a valid integer value"},
      {"btnPageSystem", [](TfrmSysOption& d) { d.edtDiskSize->setText(QStringLiteral("99999999999")); },
       "'99999999999' is not a valid integer value"},
      {"btnPageCamera",
       [](TfrmSysOption& d) {
         d.chkVideo[0]->click();
         // Index -1 leaves the view-count combo with no text, so its conversion reads the empty
         // string; the camera-1 checkbox toggled first must not reach Option.UseVideo[1].
         d.cbbViewNum->setCurrentIndex(-1);
       },
       "'' is not a valid integer value"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.message);
    TfrmSysOption dialog(host_);
    dialog.show();
    Page(dialog, r.page);
    r.edit(dialog);
    // ClickAndAnswerOk clicks apply, answers the box it opens and returns what the box said; the
    // expected text is the same prefix followed by the conversion message.
    const QString said = ClickAndAnswerOk(dialog.btnApply);
    EXPECT_EQ(said, QStringLiteral("系统提示|") + QString::fromUtf8(r.message));
    EXPECT_TRUE(FileUnchanged());
    // Nothing half-applied stays in memory for a later save to write.
    EXPECT_EQ(Option.RunAtStartup, kept.RunAtStartup);
    EXPECT_EQ(Option.VideoSize, kept.VideoSize);
    // Option.UseVideo counts cameras from 1 while the checkbox array counts from 0, so chkVideo[0]
    // belongs to UseVideo[1].
    EXPECT_EQ(Option.UseVideo[1], kept.UseVideo[1]);
    EXPECT_FALSE(std::filesystem::exists(AutoRunEntryPath()));
  }
  // Neither cancel nor any refused apply may post a notification.
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(SettingsDialogsTest, SystemOptionsEnablingRulesRefreshAndViewCount) {
  // With two devices only the first two camera rows can be ticked; with camera 1 turned off in
  // Option its title box starts disabled.
  host_.devices = 2;
  host_.split = 2;
  Option.UseVideo[1] = false;
  TfrmSysOption dialog(host_);
  dialog.show();
  Page(dialog, "btnPageCamera");
  // The host's split 2 shows as the entry "6" in the view-count combo.
  EXPECT_EQ(dialog.cbbViewNum->currentText(), QStringLiteral("6")) << "the main window's layout";
  EXPECT_FALSE(dialog.edtMsg[0]->isEnabled()) << "camera 1 unused";
  EXPECT_TRUE(dialog.chkVideo[0]->isEnabled());
  EXPECT_TRUE(dialog.cbbAudio[1]->isEnabled());
  for (size_t i = 2; i < 9; ++i) EXPECT_FALSE(dialog.chkVideo[i]->isEnabled()) << "no device " << i + 1;
  dialog.chkVideo[0]->click();
  EXPECT_TRUE(dialog.edtMsg[0]->isEnabled());
  host_.devices = 4;
  // Refresh asks the host again: four devices now make the fourth row usable and leave the fifth
  // disabled.
  dialog.btnRefresh->click();
  EXPECT_TRUE(dialog.chkVideo[3]->isEnabled());
  EXPECT_FALSE(dialog.chkVideo[4]->isEnabled());
  // Choosing the view count acts at once, through the keyboard too.
  dialog.cbbViewNum->setFocus();
  // One Down key picks the next entry and the host is told 3 at once, without apply.
  QTest::keyClick(dialog.cbbViewNum, Qt::Key_Down);
  EXPECT_EQ(host_.splitCalls, std::vector<int>{3});

  Page(dialog, "btnPageSchedule");
  // Each date or time picker follows its checkbox: the timed watch turns dtp2 on, the same-day box
  // turns dtp1 off and leaves dtp4, and the every-day shutdown turns dtp5 off and leaves dtp6.
  EXPECT_FALSE(dialog.dtp2->isEnabled());
  dialog.chkDSVigil->click();
  EXPECT_TRUE(dialog.dtp2->isEnabled());
  EXPECT_TRUE(dialog.dtp1->isEnabled());
  dialog.chkSameDay->click();
  EXPECT_FALSE(dialog.dtp1->isEnabled());
  EXPECT_TRUE(dialog.dtp4->isEnabled());
  dialog.chkDSGJ->click();
  EXPECT_TRUE(dialog.dtp5->isEnabled());
  dialog.chkEveryday->click();
  EXPECT_FALSE(dialog.dtp5->isEnabled());
  EXPECT_TRUE(dialog.dtp6->isEnabled());

  Page(dialog, "btnPageSecurity");
  // The change-password button and the boss-key box are each enabled only while their checkbox is
  // ticked.
  EXPECT_FALSE(dialog.btnChangePswd->isEnabled());
  dialog.chkUsePswd->click();
  EXPECT_TRUE(dialog.btnChangePswd->isEnabled());
  EXPECT_FALSE(dialog.hkBossKey->isEnabled());
  dialog.chkBossKey->click();
  EXPECT_TRUE(dialog.hkBossKey->isEnabled());
  // The new password from the change dialog is shown and stored only on apply.
  test::ModalAnswerer answers;
  // Fills in the password dialog and confirms it with the same text in both boxes.
  answers.Expect([](QWidget* w) {
    w->findChild<QLineEdit*>(QStringLiteral("edtNewPswd"))->setText(QStringLiteral("s3cret"));
    w->findChild<QLineEdit*>(QStringLiteral("edtNewConfirm"))->setText(QStringLiteral("s3cret"));
    w->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
  });
  dialog.btnChangePswd->click();
  EXPECT_TRUE(answers.AllAnswered());
  EXPECT_EQ(dialog.edtPswd->text(), QStringLiteral("s3cret"));
  // Closing the password dialog only fills the box; Option takes the password when the page is
  // applied.
  EXPECT_TRUE(Option.Password.isEmpty());
  dialog.btnApply->click();
  EXPECT_EQ(Option.Password, QStringLiteral("s3cret"));
  // map::at throws when the key was not written, which fails the test.
  EXPECT_EQ(Change().changed.at("安全设定|密码"), "s3cret");
}

TEST_F(SettingsDialogsTest, HotKeyBoxHoldsTheStoredShortcutValue) {
  // Each row pairs a typed combination with the 16-bit value the box stores; Backspace clears the
  // box to 0.
  const struct {
    int key;
    Qt::KeyboardModifiers mods;
    uint16_t value;
  } cases[] = {
      {Qt::Key_B, Qt::ControlModifier | Qt::AltModifier, 0xC042}, {Qt::Key_F12, Qt::ShiftModifier, 0x207B},
      {Qt::Key_5, Qt::NoModifier, 0x35},                          {Qt::Key_Home, Qt::ControlModifier, 0x4024},
      {Qt::Key_Backspace, Qt::NoModifier, 0},
  };
  THotKeyEdit box;
  box.show();
  for (const auto& c : cases) {
    // The key is kept as an int in the table and cast back for QTest.
    QTest::keyClick(&box, static_cast<Qt::Key>(c.key), c.mods);
    EXPECT_EQ(box.Shortcut(), c.value) << c.key;
    THotKeyEdit shown;
    shown.SetShortcut(c.value);
    // A box given the stored value must show the same text as the box that was typed into, so
    // storing and showing round-trip.
    EXPECT_EQ(shown.text(), box.text()) << "the stored value shows as typed";
  }
  // A bare modifier press leaves the value at 0.
  QTest::keyClick(&box, Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_EQ(box.Shortcut(), 0) << "a modifier alone is no shortcut";
}

// One row of the alarm-dialog table, laid out like SysCase.
struct AlarmCase {
  const char* name;
  const char* pageButton;
  std::function<void(TfrmAlarmSet&)> edit;
  Keys keys;
  Notes notes;
};

TEST_F(SettingsDialogsTest, AlarmPagesApplyExactlyTheirKeys) {
  // The grid text is 10 rows of 10 digits joined by single spaces, 10 × 10 + 9 = 109 characters;
  // the drag below sets the first three cells of row one to 0 and the rest keep their 3.
  const QString grid1 = QStringLiteral("0003333333") + QStringLiteral(" 3333333333").repeated(9);
  const AlarmCase cases[] = {
      {"detectors", "btnPageBasic",
       [](TfrmAlarmSet& d) {
         // Array index i maps to key number i + 1: chkAlarm[1] is MotionDetect2 and cbbLMD[3] is
         // MotionDetectSensitivity4, stored as the chosen index 7.
         d.edtStartMins->setText(QStringLiteral("5"));
         d.chkAlarm[1]->click();
         d.chkTime[2]->click();
         d.cbbLMD[3]->setCurrentIndex(7);
       },
       {{"Alarm Parameters|Start", "5"}, {"Alarm Parameters|MotionDetect2", "0"},
        {"Alarm Parameters|MotionDetectInTimes3", "1"}, {"Alarm Parameters|MotionDetectSensitivity4", "7"}},
       {}},
      {"grid drawn by a drag", "btnPageBasic",
       [](TfrmAlarmSet& d) {
         // Brush 0 paints the digit 0 into each cell the drag passes over.
         d.spnBrush->setValue(0);
         QWidget* v = d.gridView;
         QTest::mousePress(v, Qt::LeftButton, {}, d.gridView->CellRect(0).center());
         // The move is built by hand so that it carries the held left button, which makes it a
         // drag rather than a hover.
         QMouseEvent move(QEvent::MouseMove, d.gridView->CellRect(2).center(), v->mapToGlobal(d.gridView->CellRect(2).center()),
                          Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
         QCoreApplication::sendEvent(v, &move);
         QTest::mouseRelease(v, Qt::LeftButton, {}, d.gridView->CellRect(2).center());
       },
       {{"Alarm Parameters|MotionDetectGrid1", grid1.toStdString()}}, {}},
      {"own mail account", "btnPageMode",
       [](TfrmAlarmSet& d) {
         // Checking item 2 turns on the mail action; the manual account writes its server trimmed,
         // and the emptied picture count is stored as 0 rather than refused.
         d.mode->lstMode->item(2)->setCheckState(Qt::Checked);
         d.mode->ShowSubPage(2);
         d.mode->rbEmailManual->click();
         d.mode->edtEmailSMTP->setText(QStringLiteral(" smtp.example.org "));
         d.mode->edtSMTPPort->setText(QStringLiteral("587"));
         d.mode->edtEmail->setText(QStringLiteral("station@example.org"));
         d.mode->edtEmailUserName->setText(QStringLiteral("station"));
         d.mode->edtEmailPswd->setText(QStringLiteral("pw"));
         d.mode->chkEmailNeedParity->click();
         d.mode->edtEmailAddr->setText(QStringLiteral("guard@example.org"));
         d.mode->edtEmailPics->setText(QString());
       },
       {{"Alarm Mode|Email", "1"}, {"Alarm Mode|AccountMode", "2"}, {"Alarm Mode|SMTPAddr", "smtp.example.org"},
        {"Alarm Mode|SMTPPort", "587"}, {"Alarm Mode|FromEmail", "station@example.org"},
        {"Alarm Mode|EmailUser", "station"}, {"Alarm Mode|EmailPswd", "pw"}, {"Alarm Mode|EmailParity", "1"},
        {"Alarm Mode|EmailTo", "guard@example.org"}, {"Alarm Mode|EmailPics", "0"}},
       {WM_ALARM_SETTINGS_CHANGED}},
      {"own account, password in clear allowed", "btnPageMode",
       [](TfrmAlarmSet& d) {
         // Without ticking the mail action, the manual account still writes its whole set: the
         // port falls back to 25 and the blank fields are written as empty strings.
         d.mode->ShowSubPage(2);
         d.mode->rbEmailManual->click();
         d.mode->edtEmailSMTP->setText(QStringLiteral("smtp.example.org"));
         d.mode->chkEmailPlainLogin->click();
       },
       {{"Alarm Mode|AccountMode", "2"}, {"Alarm Mode|SMTPAddr", "smtp.example.org"}, {"Alarm Mode|SMTPPort", "25"},
        {"Alarm Mode|FromEmail", ""}, {"Alarm Mode|EmailUser", ""}, {"Alarm Mode|EmailPswd", ""},
        {"Alarm Mode|EmailParity", "0"}, {"Alarm Mode|EmailPlainLogin", "1"}},
       {WM_ALARM_SETTINGS_CHANGED}},
      {"ftp", "btnPageMode",
       [](TfrmAlarmSet& d) {
         // Item 3 is the FTP action; its seconds are trimmed from " 30 " to 30.
         d.mode->lstMode->item(3)->setCheckState(Qt::Checked);
         d.mode->edtFtpIP->setText(QStringLiteral("ftp.example.org"));
         d.mode->edtFtpPort->setText(QStringLiteral("2121"));
         d.mode->edtFtpUserName->setText(QStringLiteral("alarm"));
         d.mode->edtFtpDir->setText(QStringLiteral("cam/门口"));
         d.mode->edtFtpSecs->setText(QStringLiteral(" 30 "));
         d.mode->edtFtpNums->setText(QStringLiteral("5"));
       },
       {{"Alarm Mode|FTP", "1"}, {"Alarm Mode|FTPAddr", "ftp.example.org"}, {"Alarm Mode|FTPPort", "2121"},
        {"Alarm Mode|FTPUser", "alarm"}, {"Alarm Mode|FTPDir", "cam/门口"}, {"Alarm Mode|FTPSecs", "30"},
        {"Alarm Mode|FTPNums", "5"}},
       {WM_ALARM_SETTINGS_CHANGED}},
      {"pictures and sound", "btnPageMode",
       [](TfrmAlarmSet& d) {
         // Unchecking item 0 turns the sound off; the only-once box is toggled from its stored
         // value, so it is written as 0.
         d.mode->lstMode->item(0)->setCheckState(Qt::Unchecked);
         d.mode->rbSaveAllAlarm->click();
         d.mode->edtSecs->setText(QStringLiteral("7"));
         d.mode->cbbPicFormat->setCurrentIndex(0);
         d.mode->chkRun->click();
         d.mode->edtProg->setText(QStringLiteral("/usr/bin/true"));
         d.mode->chkOnlyOnce->click();
       },
       {{"Alarm Mode|Sound", "0"}, {"Alarm Mode|SavePicMode", "1"}, {"Alarm Mode|SavePicSecs", "7"},
        {"Alarm Mode|PicFormat", "0"}, {"Alarm Mode|RunProg", "/usr/bin/true"}, {"Alarm Mode|RunOnlyOnce", "0"}},
       {WM_ALARM_SETTINGS_CHANGED}},
      {"actions untouched still notify once", "btnPageMode", [](TfrmAlarmSet&) {}, {}, {WM_ALARM_SETTINGS_CHANGED}},
      {"delete the first period", "btnPageTimes",
       [](TfrmAlarmSet& d) {
         // Of the user's two periods the first is removed, and the second is renumbered as period
         // 1 with its own times.
         d.lvTimes->setCurrentItem(d.lvTimes->topLevelItem(0));
         d.btnDeleteTime->click();
       },
       {{"Alarm Times|TimesCount", "1"}, {"Alarm Times|Start1", "13:30:00"}, {"Alarm Times|End1", "18:00:00"}},
       {}},
      {"add a period", "btnPageTimes", [](TfrmAlarmSet& d) { d.btnAddTime->click(); },
       {{"Alarm Times|TimesCount", "3"}, {"Alarm Times|Start3", "20:00:00"}, {"Alarm Times|End3", "6:30:00"}},
       {}},
      {"clear the periods", "btnPageTimes", [](TfrmAlarmSet& d) { d.btnClearTimes->click(); },
       {{"Alarm Times|TimesCount", "0"}}, {}},
  };
  // The period picker answers "20:00:00 to 6:30:00" (an end before the start is kept).
  const TPeriodPicker picker = [](QWidget*, QTime& start, QTime& end) {
    // The picker stands in for the period dialog: it fills both times and returns true, as if the
    // user confirmed.
    start = QTime(20, 0);
    end = QTime(6, 30);
    return true;
  };
  for (const AlarmCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    {
      TfrmAlarmSet dialog(host_, picker);
      dialog.show();
      Page(dialog, c.pageButton);
      c.edit(dialog);
      test::ModalAnswerer answers;
      dialog.btnApply->click();
      EXPECT_EQ(answers.Unexpected(), 0);
    }
    ExpectChange(c.keys);
    EXPECT_EQ(log_.Take(), c.notes);
    TearDown();
  }
}

// A field that does not read stops apply with a box and leaves both the file and Option as they
// were.
TEST_F(SettingsDialogsTest, AlarmDialogRefusesWhatDoesNotReadAndCancelKeepsAll) {
  const TOption kept = Option;
  const struct {
    const char* page;
    std::function<void(TfrmAlarmSet&)> edit;
    const char* message;
  } refused[] = {
      {"btnPageBasic", [](TfrmAlarmSet& d) { d.edtStartMins->clear(); }, "'' is not a valid integer value"},
      {"btnPageMode",
       [](TfrmAlarmSet& d) {
         // The mail action is checked, yet the bad FTP seconds still refuse the apply, and
         // Option.AlarmEmail must stay off.
         d.mode->lstMode->item(2)->setCheckState(Qt::Checked);
         d.mode->edtFtpSecs->setText(QStringLiteral("1x"));
       },
       "'1x' is not a valid integer value"},
      {"btnPageMode", [](TfrmAlarmSet& d) { d.mode->edtEmailSecs->setText(QStringLiteral("6 0")); },
       "'6 0' is not a valid integer value"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.message);
    // An empty picker is enough here, as no period is added or edited.
    TfrmAlarmSet dialog(host_, {});
    dialog.show();
    Page(dialog, r.page);
    r.edit(dialog);
    const QString said = ClickAndAnswerOk(dialog.btnApply);
    EXPECT_EQ(said, QStringLiteral("系统提示|") + QString::fromUtf8(r.message));
    EXPECT_TRUE(FileUnchanged());
    EXPECT_EQ(Option.AlarmEmail, kept.AlarmEmail) << "nothing half-applied";
  }
  {
    TfrmAlarmSet dialog(host_, {});
    dialog.show();
    Page(dialog, "btnPageTimes");
    // Clearing empties the list in the dialog only; cancel keeps the user's two periods in memory
    // and on disk.
    dialog.btnClearTimes->click();
    EXPECT_EQ(dialog.lvTimes->topLevelItemCount(), 0);
    dialog.btnCancel->click();
  }
  EXPECT_TRUE(FileUnchanged());
  EXPECT_EQ(Option.TimesCount, 2);
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(SettingsDialogsTest, AlarmPeriodsListKeepsItsRules) {
  int asked = 0;
  // Counts how often the period dialog is asked; the first call comes from editing row 0 and must
  // start from its 8:00, while later adds start from midnight.
  const TPeriodPicker picker = [&](QWidget*, QTime& start, QTime& end) {
    ++asked;
    EXPECT_EQ(start, asked == 1 ? QTime(8, 0) : QTime(0, 0)) << "edit starts from the row";
    start = QTime(1, 2, 3);
    end = QTime(4, 5, 6);
    return true;
  };
  TfrmAlarmSet dialog(host_, picker);
  dialog.show();
  Page(dialog, "btnPageTimes");
  // With no row selected the edit button asks nothing.
  dialog.btnEditTime->click();
  EXPECT_EQ(asked, 0) << "no row selected: nothing happens";
  dialog.lvTimes->setCurrentItem(dialog.lvTimes->topLevelItem(0));
  dialog.btnEditTime->click();
  // Times are shown as hh:mm:ss with leading zeros.
  EXPECT_EQ(dialog.lvTimes->topLevelItem(0)->text(1), QStringLiteral("01:02:03"));
  EXPECT_EQ(dialog.lvTimes->topLevelItem(0)->text(2), QStringLiteral("04:05:06"));
  dialog.btnAddTime->click();
  dialog.btnAddTime->click();
  // The list held two periods, and two adds make four.
  ASSERT_EQ(dialog.lvTimes->topLevelItemCount(), 4);
  dialog.lvTimes->setCurrentItem(dialog.lvTimes->topLevelItem(1));
  dialog.btnDeleteTime->click();
  ASSERT_EQ(dialog.lvTimes->topLevelItemCount(), 3);
  // After a delete the remaining rows are numbered 1, 2, 3 again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dialog.lvTimes->topLevelItem(i)->text(0), QString::number(i + 1));
  while (dialog.lvTimes->topLevelItemCount() < kMaxAlarmTimes) dialog.btnAddTime->click();
  const int before = asked;
  // Once the list holds kMaxAlarmTimes rows, add neither asks nor grows.
  dialog.btnAddTime->click();
  EXPECT_EQ(asked, before) << "a full list asks nothing";
  EXPECT_EQ(dialog.lvTimes->topLevelItemCount(), kMaxAlarmTimes);
  dialog.btnApply->click();
  EXPECT_EQ(Option.TimesCount, kMaxAlarmTimes);

  // Built without a picker, the dialog disables adding periods.
  TfrmAlarmSet without(host_, {});
  EXPECT_FALSE(without.btnAddTime->isEnabled()) << "no period dialog in this build";
}

TEST_F(SettingsDialogsTest, AlarmAccountChoiceAndDeviceRows) {
  // Account mode 2 is the user's own account, so the dialog opens on it with the stored address
  // filled in and the password box masked.
  Option.AccountMode = 2;
  Option.SMTPAddr = QStringLiteral("mail.example.org");
  Option.FromEmail = QStringLiteral("me@example.org");
  Option.EmailUser = QStringLiteral("me");
  Option.EmailPswd = QStringLiteral("pw");
  host_.devices = 1;
  TfrmAlarmSet dialog(host_, {});
  dialog.show();
  // Only one device: only the first detector row can be ticked.
  EXPECT_FALSE(dialog.chkAlarm[1]->isEnabled());
  EXPECT_TRUE(dialog.chkAlarm[0]->isEnabled());
  TAlarmModeEditor& m = *dialog.mode;
  EXPECT_EQ(m.edtEmail->text(), QStringLiteral("me@example.org"));
  EXPECT_TRUE(m.edtEmail->isEnabled());
  EXPECT_EQ(m.edtEmailPswd->echoMode(), QLineEdit::Password);
  // The built-in account shows the built-in server, turns off the address box and clears the check
  // box for the server check.
  m.rbEmailUseDef->click();
  EXPECT_FALSE(m.edtEmail->isEnabled());
  EXPECT_EQ(m.edtEmailSMTP->text(), QString::fromUtf8(kBuiltinSmtpAddr));
  EXPECT_FALSE(m.chkEmailNeedParity->isChecked());
  // Going back to a manual account empties address, user name and password but keeps the server
  // and port.
  m.rbEmailManual->click();
  EXPECT_TRUE(m.edtEmail->text().isEmpty());
  EXPECT_TRUE(m.edtEmailUserName->text().isEmpty());
  EXPECT_TRUE(m.edtEmailPswd->text().isEmpty());
  EXPECT_EQ(m.edtEmailSMTP->text(), QString::fromUtf8(kBuiltinSmtpAddr)) << "server and port stay";
  // Program boxes follow "运行程序"; filtered boxes drop what is not a digit.
  EXPECT_FALSE(m.edtProg->isEnabled());
  m.chkRun->click();
  EXPECT_TRUE(m.edtProg->isEnabled());
  m.ShowSubPage(1);
  m.edtSecs->clear();
  // The seconds box accepts digits only, so "1a2-" typed key by key leaves "12".
  QTest::keyClicks(m.edtSecs, QStringLiteral("1a2-"));
  EXPECT_EQ(m.edtSecs->text(), QStringLiteral("12"));
  // Asking for sub-page 4 leaves the current page as it is.
  m.ShowSubPage(4);
  EXPECT_NE(m.subPages->currentIndex(), 4) << "the FTP-mode page is never shown";
}

TEST_F(SettingsDialogsTest, SoundTestPlaysOrSaysTheFileIsMissing) {
  TfrmAlarmSet dialog(host_, {});
  dialog.show();
  TAlarmModeEditor& m = *dialog.mode;
  // A path that does not exist gets a message box instead of a sound.
  m.edtWaveFile->setText(QStringLiteral("/nonexistent/警报.wav"));
  EXPECT_EQ(ClickAndAnswerOk(m.btnTestSound), QStringLiteral("系统提示|您输入的声音文件不存在！"));
  test::ModalAnswerer answers;  // from here on, no message box at all
  const QString wav = QString::fromStdString(test::SourcePath("WAV/AlarmSound.WAV").string());
  m.edtWaveFile->setText(wav);
  m.btnTestSound->click();
  EXPECT_EQ(m.PlayedSound(), wav);
  // An all-blank path neither plays nor opens a box.
  m.edtWaveFile->setText(QStringLiteral("   "));
  m.btnTestSound->click();  // empty: nothing at all
  EXPECT_EQ(answers.Unexpected(), 0);
}

TEST_F(SettingsDialogsTest, GridShowsThePictureAndFlashesTheCellsThatChanged) {
  // A white 320 × 240 picture, with the first and the last of the 100 cells marked as changed.
  host_.picture = QImage(320, 240, QImage::Format_RGB888);
  host_.picture.fill(Qt::white);
  TCellMask cells;
  cells.set(0);
  cells.set(99);
  host_.cells = cells;
  TfrmAlarmSet dialog(host_, {});
  dialog.show();
  TDetectionGridView& g = *dialog.gridView;
  EXPECT_EQ(g.Triggered(), cells);
  // Points 6 pixels right of and below the centre of a changed cell and of a quiet cell, for
  // sampling the drawn grid.
  const QPoint inside = g.CellRect(0).center() + QPoint(6, 6), quiet = g.CellRect(45).center() + QPoint(6, 6);
  QColor phase[2];
  for (QColor& c : phase) {
    // Each refresh advances the blink, so two refreshes give two different colours for the changed
    // cell.
    dialog.RefreshLivePicture();
    c = g.grab().toImage().pixelColor(inside);
  }
  EXPECT_NE(phase[0], phase[1]) << "a changed cell blinks";
  EXPECT_TRUE(phase[0].red() > phase[0].blue() || phase[1].red() > phase[1].blue()) << "in red";
  EXPECT_EQ(g.grab().toImage().pixelColor(quiet), QColor(Qt::white)) << "the picture shows under the grid";
  // Keyboard: arrows move, a digit sets the cell; the sensitivity follows an undrawn grid.
  dialog.cbbLMD[0]->setCurrentIndex(5);
  EXPECT_EQ(g.Digits()[0], 5);
  g.setFocus();
  // Right arrow moves from cell 0 to cell 1 and the digit key writes 9 there; GridOf counts
  // detectors from 1.
  QTest::keyClick(&g, Qt::Key_Right);
  QTest::keyClick(&g, Qt::Key_9);
  EXPECT_EQ(g.Digits()[1], 9);
  EXPECT_EQ(dialog.GridOf(1).left(10), QStringLiteral("5955555555"));
  // Uniform drops the drawn grid, leaving an empty text and the sensitivity digit in every cell.
  dialog.btnGridUniform->click();
  EXPECT_TRUE(dialog.GridOf(1).isEmpty());
  EXPECT_EQ(g.Digits()[1], 5);
}

TEST_F(SettingsDialogsTest, GridTextsFollowTheDetectorsRule) {
  const QString valid = QStringLiteral("0123456789") + QStringLiteral(" 9999999999").repeated(9);
  // 109 = ten rows of ten digits plus nine separating blanks.
  ASSERT_EQ(valid.size(), 109);
  EXPECT_TRUE(ParseGridText(valid));
  EXPECT_EQ(GridText(*ParseGridText(valid)), valid);
  // Only the first 109 characters are taken and then trimmed, so two leading blanks leave 107 and
  // the text is refused.
  EXPECT_FALSE(ParseGridText(QStringLiteral("  ") + valid)) << "the first 109, then trimmed: too short";
  EXPECT_TRUE(ParseGridText(valid + QStringLiteral("xyz"))) << "a longer text counts its first 109";
  QString letter = valid;
  // A letter in place of a digit is refused.
  letter[5] = QLatin1Char('a');
  EXPECT_FALSE(ParseGridText(letter));
  QString joined = valid;
  // Position 10 is the blank between the first two rows; a digit there joins them and is refused.
  joined[10] = QLatin1Char('0');
  EXPECT_FALSE(ParseGridText(joined));
  EXPECT_EQ(GridText(UniformGrid(3)), QStringLiteral("3333333333") + QStringLiteral(" 3333333333").repeated(9));
}

// --- the first-run wizard ---

TEST_F(SettingsDialogsTest, WizardFinishedWithItsDefaults) {
  // The file is saved as a first run and the snapshot taken again, so the change check sees only
  // what finishing the wizard writes.
  Option.FirstRun = true;
  SaveOptions();
  before_ = test::ReadFile(home_->path() / "config.ini");
  // The normalized home ends with a separator, which is why "Video/" and the other folders are
  // appended directly.
  const std::string home = NormalizeFolder(QString::fromStdString(home_->path().string())).toStdString();
  {
    TfrmGuide wizard(host_.compressors);
    wizard.show();
    EXPECT_EQ(wizard.windowTitle(), QStringLiteral("欢迎使用Tavik设置向导"));
    // The wizard has no close button, Escape does not close it, and Back is off on the first page.
    EXPECT_FALSE(wizard.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(wizard.btnPrev->isEnabled());
    wizard.btnNext->click();
    EXPECT_EQ(wizard.PageName(), QStringLiteral("基本设置"));
    EXPECT_EQ(wizard.cbbVideoCompMode->currentIndex(), 5) << "the XviD compressor";
    wizard.btnNext->click();
    // On the last page the Next button reads as the finish button, and it reverts after going
    // back.
    EXPECT_EQ(wizard.btnNext->text(), QStringLiteral("完成(&C)"));
    wizard.btnPrev->click();
    EXPECT_EQ(wizard.btnNext->text(), QStringLiteral("下一步(&N)"));
    wizard.btnNext->click();
    QTest::keyClick(&wizard, Qt::Key_Escape);
    EXPECT_TRUE(wizard.isVisible()) << "no way out but finishing";
    wizard.btnNext->click();
    // Finishing on the last page accepts and closes the wizard.
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
  }
  const test::FileChange c = Change();
  EXPECT_TRUE(c.othersKept) << c.detail;
  EXPECT_EQ(c.changed.at("系统参数|初次运行"), "0");
  EXPECT_EQ(c.changed.count("系统参数|压缩格式"), 0u) << "5 already";
  EXPECT_EQ(c.changed.at("Alarm Mode|EmailPics"), "20");
  EXPECT_EQ(c.changed.at("Alarm Mode|FTPDir"), "webcam");
  EXPECT_EQ(c.changed.count("Alarm Mode|RunOnlyOnce"), 0u) << "an unchanged default stays as it was";
  // The built-in account is used in memory for this run, while its server address is never written
  // to the file.
  EXPECT_FALSE(c.changed.count("Alarm Mode|SMTPAddr")) << "built-in account: never written";
  EXPECT_EQ(Option.EmailUser, QString::fromUtf8(kWizardEmailUser)) << "the wizard's account for this run";
  EXPECT_TRUE(Option.EmailParity);
  EXPECT_EQ(Option.VideoPath.toStdString(), home + "Video/");
  EXPECT_EQ(Option.PicPath.toStdString(), home + "Image/");
  EXPECT_EQ(Option.PhotoPath.toStdString(), home + "Capture/");
  EXPECT_EQ(Option.WavFile.toStdString(), home + "WAV/AlarmSound.WAV");
  // Finishing creates the video, picture and capture folders under the home.
  for (const char* f : {"Video", "Image", "Capture"}) EXPECT_TRUE(std::filesystem::is_directory(home_->path() / f));
  EXPECT_TRUE(Option.AlarmSound && Option.AlarmPicture && !Option.AlarmEmail && !Option.AlarmFTP);
  // Finishing posts the capture notification and then the alarm notification, once each.
  EXPECT_EQ(log_.Take(), (Notes{WM_CAPTURE_SETTINGS_CHANGED, WM_ALARM_SETTINGS_CHANGED}));
}

TEST_F(SettingsDialogsTest, WizardCompressorChoiceAndRefusals) {
  // No compressors gives -1, a list with no xvid entry gives 0, and an entry containing "xvid" is
  // chosen by its position.
  EXPECT_EQ(DefaultCompressorIndex({}), -1);
  EXPECT_EQ(DefaultCompressorIndex({QStringLiteral("a"), QStringLiteral("b")}), 0);
  EXPECT_EQ(DefaultCompressorIndex({QStringLiteral("a"), QStringLiteral("my xvid mpeg-4 codec v2")}), 1);

  Option.FirstRun = true;
  SaveOptions();
  before_ = test::ReadFile(home_->path() / "config.ini");
  // A plain file named afile means a folder path through it cannot be created.
  test::WriteFile(home_->path() / "afile", "x");
  const struct {
    std::function<void(TfrmGuide&)> edit;
    QString message;
  } refused[] = {
      {[&](TfrmGuide& w) { w.edtVideoPath->setText(QString::fromStdString((home_->path() / "afile/sub/").string())); },
       QStringLiteral("无法创建目录")},
      {[](TfrmGuide& w) { w.mode->edtFtpSecs->setText(QStringLiteral("abc")); },
       QStringLiteral("'abc' is not a valid integer value")},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.message.toStdString());
    TfrmGuide wizard({});
    wizard.show();
    r.edit(wizard);
    // Two Next clicks reach the last page; the third is finish, which opens the refusal box.
    wizard.btnNext->click();
    wizard.btnNext->click();
    const QString said = ClickAndAnswerOk(wizard.btnNext);
    EXPECT_TRUE(said.contains(r.message)) << said.toStdString();
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_TRUE(FileUnchanged());
    // A refused finish keeps the wizard open, the file untouched and the first-run flag set.
    EXPECT_TRUE(Option.FirstRun);
  }
  EXPECT_TRUE(log_.Take().empty());
  // A wizard given no compressors selects none.
  TfrmGuide empty({});
  EXPECT_EQ(empty.cbbVideoCompMode->currentIndex(), -1);
}

}  // namespace
}  // namespace vigil
