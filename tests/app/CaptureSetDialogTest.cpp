// The capture folders dialog and the alarm-period picker: what they store in config.ini
// (only the keys changed, the user's other lines byte for byte), what cancel and the
// checks do, and that nothing is posted to the main window.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <functional>

#include "AppTestSupport.h"
#include "TempHome.h"
#include "dialogs/CaptureSetDialog.h"
#include "dialogs/Notifications.h"
#include "dialogs/SetTimeDialog.h"
#include "platform/Gbk.h"

namespace vigil {
namespace {

// Counts the notifications that reach the main window.
class NotificationCounter : public QObject {
 public:
  // Registers itself as the notification target for as long as it lives; the destructor clears the
  // target, so later posts cannot reach a destroyed counter.
  NotificationCounter() { SetNotificationTarget(this); }
  ~NotificationCounter() override { SetNotificationTarget(nullptr); }
  bool event(QEvent* e) override {
    // Counts only event types in the notification range, then still hands every event to
    // QObject::event, so nothing is swallowed.
    if (e->type() >= kFirstNotification && e->type() <= kLastNotification) ++count;
    return QObject::event(e);
  }
  int count = 0;
};

// Splits the bytes into lines that keep their own "\n" (and any "\r"), so a CRLF turned into LF
// shows up as a change; a last line without "\n" is kept whole, e.g. "a\nb" gives "a\n" and "b"
// because end becomes size - 1 = 2.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size() - 1;
    out.push_back(bytes.substr(start, end - start + 1));
    start = end + 1;
  }
  return out;
}

// The lines of `after` that differ from `before` at the same place (same line count),
// without their line ends; every other line is equal byte for byte.
std::vector<std::string> ChangedLines(const std::string& before, const std::string& after) {
  const auto b = Lines(before), a = Lines(after);
  // A changed line count is reported, but the comparison still goes on over the lines both files
  // have.
  EXPECT_EQ(a.size(), b.size()) << "no line added or removed";
  std::vector<std::string> changed;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] == b[i]) continue;
    std::string line = a[i];
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    changed.push_back(line);
  }
  return changed;
}

// The expected lines are written here as UTF-8 text and converted to GBK, the encoding that SetUp
// uses when it writes the user's lines into config.ini.
std::vector<std::string> GbkLines(const std::vector<std::string>& utf8) {
  std::vector<std::string> out;
  for (const auto& l : utf8) out.push_back(test::Gbk(l.c_str()));
  return out;
}

class CaptureSetDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TestApp();
    base_ = QString::fromStdString(home_.path().string());
    // Creates the three starting folders and the "新的" target beforehand, so the folder browser can
    // select a folder that exists.
    for (const char* d : {"/v/", "/p/", "/c/", "/新的/"}) QDir().mkpath(base_ + QString::fromUtf8(d));
    // Known starting values (mode 1, format 0, interval 100, burst 3) mean each case below changes
    // exactly one of them, e.g. an interval of 250 rewrites only "间隔时间=100".
    test::WriteConfig(home_.path(), [this](TOption& o) {
      o.VideoPath = base_ + QStringLiteral("/v/");
      o.PicPath = base_ + QStringLiteral("/p/");
      o.PhotoPath = base_ + QStringLiteral("/c/");
      o.PhotoMode = 1;
      o.PhotoFormat = 0;
      o.PhotoInterval = 100;
      o.BurstCount = 3;
    });
    // The user's own lines: a comment, an unknown section, CRLF line ends.
    std::string bytes = test::ReadFile(Config());
    // The user's lines are added in front of the saved file, in GBK and with CRLF ends, so the
    // save must keep bytes it did not write itself.
    bytes = test::Gbk("; 我的备注\r\n[我的设置]\r\n自定义=值 \r\n") + bytes;
    test::WriteFile(Config(), bytes);
    // Option is loaded from the file with the user's lines, and before_ is taken only after that,
    // so it is the baseline every later read is compared with.
    LoadOptions(Option);
    before_ = test::ReadFile(Config());
  }

  std::filesystem::path Config() const { return home_ / "config.ini"; }
  static std::string Gbk(const QString& s) { return test::Gbk(s.toUtf8().constData()); }

  test::TempHome home_;
  QString base_;
  std::string before_;
};

// Picks `folder` in the folder browser that a "浏览" button opens.
test::ModalAnswerer::Handler PickFolder(const QString& folder, QString* title) {
  // The handler records the browser's title for the case's prompt check, points the browser at the
  // folder, selects it and accepts; a failed ASSERT leaves only this handler.
  return [folder, title](QWidget* d) {
    auto* fd = qobject_cast<QFileDialog*>(d);
    ASSERT_NE(fd, nullptr);
    *title = fd->windowTitle();
    fd->setDirectory(folder);
    fd->selectFile(folder);
    static_cast<QDialog*>(fd)->accept();
  };
}

TEST_F(CaptureSetDialogTest, EachWidgetStoresExactlyItsKey) {
  const struct {
    const char* name;
    std::function<void(TfrmCaptureSet&, test::ModalAnswerer&, QString*)> edit;
    const char* prompt;  // of the folder browser, if any
    std::vector<std::string> lines;  // the config lines that change (UTF-8, then GBK)
  } cases[] = {
      {"nothing", [](TfrmCaptureSet&, test::ModalAnswerer&, QString*) {}, "", {}},
      {"recordings folder",
       [this](TfrmCaptureSet& d, test::ModalAnswerer& a, QString* t) {
         a.Expect(PickFolder(base_ + QStringLiteral("/新的/"), t));
         d.btnVideoPath->click();
       },
       "请指定保存录像文件的目录", {"存储路径=" + (base_ + QStringLiteral("/新的/")).toStdString()}},
      {"alarm pictures folder",
       [this](TfrmCaptureSet& d, test::ModalAnswerer& a, QString* t) {
         a.Expect(PickFolder(base_ + QStringLiteral("/新的/"), t));
         d.btnPicPath->click();
       },
       "请指定保存图片文件的目录", {"PicPath=" + (base_ + QStringLiteral("/新的/")).toStdString()}},
      {"snapshot folder",
       [this](TfrmCaptureSet& d, test::ModalAnswerer& a, QString* t) {
         a.Expect(PickFolder(base_ + QStringLiteral("/新的/"), t));
         d.btnCapPath->click();
       },
       "请指定保存拍照文件的目录", {"保存路径=" + (base_ + QStringLiteral("/新的/")).toStdString()}},
      {"continuous shooting", [](TfrmCaptureSet& d, test::ModalAnswerer&, QString*) { d.rbMulti->click(); }, "",
       {"拍照方式=2"}},
      {"interval", [](TfrmCaptureSet& d, test::ModalAnswerer&, QString*) { d.edtMSecs->setValue(250); }, "",
       {"间隔时间=250"}},
      {"burst", [](TfrmCaptureSet& d, test::ModalAnswerer&, QString*) { d.edtNum->setValue(7); }, "",
       {"连拍张数=7"}},
      {"format", [](TfrmCaptureSet& d, test::ModalAnswerer&, QString*) { d.cbbPicFormat->setCurrentIndex(1); }, "",
       {"图片格式=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs SetUp again for each case, so every case starts from the same file and Option and its
    // diff shows only its own edit.
    SetUp();
    NotificationCounter posted;
    TfrmCaptureSet dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("更改录像/图片保存的路径"));
    dialog.show();
    test::ModalAnswerer answers;
    QString prompt;
    c.edit(dialog, answers, &prompt);
    EXPECT_EQ(prompt, QString::fromUtf8(c.prompt));
    dialog.btnOK->click();
    EXPECT_TRUE(answers.AllAnswered());
    EXPECT_EQ(answers.Unexpected(), 0);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(ChangedLines(before_, test::ReadFile(Config())), GbkLines(c.lines));
    // Delivers anything posted during the save before the count is read; without this a posted
    // notification could still be waiting in the queue.
    QCoreApplication::processEvents();
    EXPECT_EQ(posted.count, 0) << "no notification: the main window applies the snapshot settings itself";
  }
}

TEST_F(CaptureSetDialogTest, CancelStoresNothing) {
  // Copies Option before the edits, so the checks below can show that Cancel leaves the in-memory
  // values as well as the file untouched.
  const TOption old = Option;
  TfrmCaptureSet dialog;
  dialog.show();
  dialog.rbMulti->click();
  dialog.edtMSecs->setValue(999);
  dialog.edtNum->setValue(9);
  dialog.cbbPicFormat->setCurrentIndex(1);
  dialog.edtVideoPath->setText(QStringLiteral("/elsewhere/"));
  dialog.btnCancel->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(test::ReadFile(Config()), before_);
  EXPECT_EQ(Option.PhotoMode, old.PhotoMode);
  EXPECT_EQ(Option.PhotoInterval, old.PhotoInterval);
  EXPECT_EQ(Option.VideoPath, old.VideoPath);
}

TEST_F(CaptureSetDialogTest, NumbersOutsideWhatTheStationCanShootAreRefusedWithAMessage) {
  const struct {
    int interval, burst;
    const char* message;
  } cases[] = {
      {0, 3, "拍照图片的时间间隔应在 1 到 3600000 毫秒之间。"},
      {-5, 3, "拍照图片的时间间隔应在 1 到 3600000 毫秒之间。"},
      {3600001, 3, "拍照图片的时间间隔应在 1 到 3600000 毫秒之间。"},
      {100, 0, "连续拍照的数量应在 1 到 1000 张之间。"},
      {100, 1001, "连续拍照的数量应在 1 到 1000 张之间。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TfrmCaptureSet dialog;
    dialog.show();
    dialog.edtMSecs->setValue(c.interval);
    dialog.edtNum->setValue(c.burst);
    test::ModalAnswerer answers;
    QString said;
    answers.Expect(test::PressMessageButton(QStringLiteral("确定"), &said));
    dialog.btnOK->click();
    EXPECT_TRUE(answers.AllAnswered());
    // The message handler reports its text as "title|message", hence the "系统提示|" prefix.
    EXPECT_EQ(said, QStringLiteral("系统提示|") + QString::fromUtf8(c.message));
    EXPECT_TRUE(dialog.isVisible()) << "stays open for a correction";
    // A refused value also leaves config.ini unchanged.
    EXPECT_EQ(test::ReadFile(Config()), before_);
  }
  // The edges themselves are accepted.
  TfrmCaptureSet dialog;
  dialog.show();
  dialog.edtMSecs->setValue(1);
  dialog.edtNum->setValue(1000);
  dialog.btnOK->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(Option.PhotoInterval, 1);
  EXPECT_EQ(Option.BurstCount, 1000);
}

TEST_F(CaptureSetDialogTest, ModeZeroOpensWithNeitherButtonAndStoresTwo) {
  // Starting from mode 0 leaves both radio buttons unchecked, and OK still stores mode 2.
  Option.PhotoMode = 0;
  TfrmCaptureSet dialog;
  EXPECT_FALSE(dialog.rbOnly1->isChecked());
  EXPECT_FALSE(dialog.rbMulti->isChecked());
  EXPECT_EQ(dialog.edtVideoPath->text(), base_ + QStringLiteral("/v/"));
  EXPECT_TRUE(dialog.edtVideoPath->isReadOnly());
  dialog.btnOK->click();
  EXPECT_EQ(Option.PhotoMode, 2);
  EXPECT_EQ(ChangedLines(before_, test::ReadFile(Config())), GbkLines({"拍照方式=2"}));
  TOption reread;
  // Reading the file back into a fresh TOption shows that the 2 is in config.ini, not only in
  // memory.
  LoadOptions(reread, Config());
  EXPECT_EQ(reread.PhotoMode, 2);
}

TEST_F(CaptureSetDialogTest, FailedSaveSaysSoAndKeepsTheValuesInMemory) {
  std::filesystem::remove(Config());
  // A directory now sits where config.ini should be, so the save has to fail.
  std::filesystem::create_directory(Config());  // a config.ini that cannot be replaced
  TfrmCaptureSet dialog;
  dialog.show();
  dialog.edtNum->setValue(5);
  test::ModalAnswerer answers;
  QString said;
  answers.Expect(test::PressMessageButton(QStringLiteral("确定"), &said));
  dialog.btnOK->click();
  EXPECT_TRUE(answers.AllAnswered());
  EXPECT_TRUE(said.contains(QStringLiteral("Unable to write to"))) << said.toStdString();
  // The values reach Option even though the save failed, and the dialog stays open after the
  // message.
  EXPECT_EQ(Option.BurstCount, 5);
  EXPECT_TRUE(dialog.isVisible());
}

TEST(SetTimeDialogTest, PickersStartAtTheWholeDayAndReturnWhatWasPicked) {
  test::TestApp();
  TfrmSetTime dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("设定报警时段"));
  // A fresh dialog offers the whole day, 00:00:00 to 23:59:59.
  EXPECT_EQ(dialog.dtpStart->time(), QTime(0, 0, 0));
  EXPECT_EQ(dialog.dtpEnd->time(), QTime(23, 59, 59));
  EXPECT_EQ(dialog.dtpStart->displayFormat(), QStringLiteral("HH:mm:ss"));
  const struct {
    QTime start, end;
  } cases[] = {{QTime(8, 0, 0), QTime(18, 30, 15)}, {QTime(22, 0, 0), QTime(6, 0, 0)}, {QTime(0, 0, 0), QTime(0, 0, 0)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start.toString().toStdString());
    TfrmSetTime d;
    // SetTimes takes day-based values: a full date-time shows only its time of day (01:02:03), and
    // 0.5 of a day shows as 12:00:00.
    d.SetTimes(*EncodeDateTime({2009, 1, 13, 1, 2, 3}), 0.5);  // the caller's values show ...
    EXPECT_EQ(d.dtpStart->time(), QTime(1, 2, 3));
    EXPECT_EQ(d.dtpEnd->time(), QTime(12, 0, 0));
    d.show();
    d.dtpStart->setTime(c.start);  // ... and the user's come back, a start after the end too
    d.dtpEnd->setTime(c.end);
    d.btnOK->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // "nn" in FormatDateTime stands for minutes here, matching Qt's "mm" on the other side.
    EXPECT_EQ(FormatDateTime(QStringLiteral("hh:nn:ss"), d.StartTime()), c.start.toString(QStringLiteral("HH:mm:ss")));
    EXPECT_EQ(FormatDateTime(QStringLiteral("hh:nn:ss"), d.EndTime()), c.end.toString(QStringLiteral("HH:mm:ss")));
    // The value returned is below 1.0, i.e. a fraction of one day with no date part.
    EXPECT_LT(d.StartTime(), 1.0) << "a time of day only";
  }
  // Cancel gives Rejected.
  TfrmSetTime cancelled;
  cancelled.show();
  cancelled.btnCancel->click();
  EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}

// The alarm dialog's "增加" / "修改" pick their period through this.
TEST(SetTimeDialogTest, PickAlarmPeriodShowsTheRowsTimesAndReturnsThePickOnlyOnOk) {
  test::TestApp();
  // Runs once with OK and once with Cancel, both from the same starting period 13:30 to 18:00.
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    QTime start(13, 30, 0), end(18, 0, 0);
    test::ModalAnswerer answers;
    QTime shownStart, shownEnd;
    answers.Expect([&](QWidget* d) {
      auto* dialog = qobject_cast<TfrmSetTime*>(d);
      ASSERT_NE(dialog, nullptr);
      shownStart = dialog->dtpStart->time();
      shownEnd = dialog->dtpEnd->time();
      dialog->dtpStart->setTime(QTime(20, 0, 0));
      dialog->dtpEnd->setTime(QTime(6, 30, 0));
      (ok ? dialog->btnOK : dialog->btnCancel)->click();
    });
    // PickAlarmPeriod shows the period passed in, as shownStart and shownEnd prove, and returns
    // true only on OK.
    EXPECT_EQ(PickAlarmPeriod(nullptr, start, end), ok);
    EXPECT_TRUE(answers.AllAnswered());
    EXPECT_EQ(shownStart, QTime(13, 30, 0));
    EXPECT_EQ(shownEnd, QTime(18, 0, 0));
    // The times passed by reference change only on OK; after Cancel they keep 13:30 and 18:00.
    EXPECT_EQ(start, ok ? QTime(20, 0, 0) : QTime(13, 30, 0));
    EXPECT_EQ(end, ok ? QTime(6, 30, 0) : QTime(18, 0, 0));
  }
}

}  // namespace
}  // namespace vigil
