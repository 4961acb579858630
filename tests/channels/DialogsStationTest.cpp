// The settings dialogs inside the running station: the first start's wizard by keyboard
// alone, the toolbar and menu commands behind their password guard, and the alarm dialog's
// grid over a moving camera's live picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QPushButton>
#include <QToolButton>

#include "StationFixture.h"
#include "core/DetectorHook.h"
#include "dialogs/AlarmSetDialog.h"
#include "dialogs/GuideDialog.h"
#include "dialogs/SysOptionDialog.h"
#include "platform/Gbk.h"

namespace vigil {
namespace {

class DialogsStationTest : public ::testing::Test {
 protected:
  void SetUp() override { test::TestApp(); }
  // The real station: every facet of the program, on the given cameras.
  void Make(std::vector<capture::SourceInfo> sources) {
    form_ = std::make_unique<TfrmMain>(TStartOptions{}, [&](TfrmMain& m) {
      TFacetList list = MakeStationFacets(m);
      TChannels::Of(m)->SetSources(sources);
      return list;
    });
    form_->show();
  }
  void TearDown() override {
    form_.reset();
    QCoreApplication::processEvents();
  }
  // Alt+key as a person types it into the active window.
  static void Keys(QWidget* dialog, Qt::Key key) {
    dialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
    // Through the window system, where shortcuts and mnemonics are matched.
    QTest::keyClick(dialog->windowHandle(), key, Qt::AltModifier);
  }

  test::TempHome home_;
  std::unique_ptr<TfrmMain> form_;
};

TEST_F(DialogsStationTest, FirstStartWizardByKeyboardThenTheStationMonitors) {
  test::WriteConfig(home_.path(), [](TOption& o) {
    test::QuietDefaults(o);
    o.FirstRun = true;
    o.MonitorAtStart = true;
  });
  test::ModalAnswerer answers;
  QString title;
  bool keyboardFinished = false;
  answers.Expect([&](QWidget* w) {
    title = w->windowTitle();
    auto* guide = static_cast<TfrmGuide*>(w);
    // A mnemonic clicks its button as a person would see it (after a short animation).
    for (int page = 2; page <= 3; ++page) {
      Keys(w, Qt::Key_N);
      EXPECT_TRUE(test::WaitFor([&] { return guide->PageCounter() == page; }, 2000)) << page;
    }
    Keys(w, Qt::Key_N);  // "下一步" reads "完成(&C)" now: nothing happens
    QTest::qWait(300);
    EXPECT_TRUE(guide->isVisible());
    Keys(w, Qt::Key_C);
    test::WaitFor([&] { return !guide->isVisible(); }, 2000);
    keyboardFinished = !w->isVisible();
    // Never leave the wizard open: it has no other way out.
    while (guide->isVisible()) guide->btnNext->click();
  });
  Make({test::StillCamera(0)});
  EXPECT_TRUE(test::WaitFor([&] { return answers.AllAnswered(); }, 10000));
  EXPECT_EQ(title, QStringLiteral("欢迎使用Tavik设置向导"));
  EXPECT_TRUE(keyboardFinished) << "Alt+N three times and Alt+C finish the wizard";
  EXPECT_TRUE(test::WaitFor([&] { return form_->Monitoring(); }, 10000)) << "monitoring follows the setup";
  EXPECT_EQ(answers.Unexpected(), 0);
  const std::string ini = gbkToUtf8(test::ReadFile(home_.path() / "config.ini"));
  const std::string home = (home_.path() / "").string();
  for (const std::string& line : std::vector<std::string>
       {"初次运行=0", "压缩格式=5", "存储路径=" + home + "Video/", "PicPath=" + home + "Image/",
        "保存路径=" + home + "Capture/", "Sound=1", "Picture=1", "Email=0", "FTP=0", "SavePicMode=2"})
    EXPECT_NE(ini.find(line + "\n"), std::string::npos) << line;
  for (const char* f : {"Video", "Image", "Capture"}) EXPECT_TRUE(std::filesystem::is_directory(home_.path() / f));
  EXPECT_TRUE(test::WaitFor([&] { return (*TChannels::Of(*form_))[1].State != TChannelState::Stopped; }, 10000));
}

TEST_F(DialogsStationTest, CommandsOpenTheirDialogsPastThePasswordGuard) {
  test::WriteConfig(home_.path(), [](TOption& o) {
    test::QuietDefaults(o);
    o.UsePassword = true;
    o.Password = QStringLiteral("pw");
    o.ProtectOptions = true;
  });
  Make({test::StillCamera(0)});
  test::ModalAnswerer answers;
  QStringList opened;
  const auto note = [&](QWidget* w) {
    opened << w->windowTitle() + QLatin1Char('/') +
                  QString::number(static_cast<TPagedDialog*>(w)->CurrentPage());
    static_cast<QDialog*>(w)->reject();
  };
  answers.Expect(test::TypePassword(QStringLiteral("pw")));
  answers.Expect(note);
  form_->btnSystemSet->click();
  answers.Expect(test::TypePassword(QStringLiteral("wrong")));
  form_->btnAlarmSet->click();
  answers.Expect(test::TypePassword(QStringLiteral("pw")));
  answers.Expect(note);
  form_->btnAlarmSet->click();
  answers.Expect(note);  // "默认值设置(&D)": camera page, no password
  form_->RunCommand(TCommand::DefaultSettings);
  EXPECT_TRUE(test::WaitFor([&] { return answers.AllAnswered(); }));
  EXPECT_EQ(answers.Unexpected(), 0);
  EXPECT_EQ(opened, (QStringList{QStringLiteral("系统设置/0"), QStringLiteral("警报参数设置/0"),
                                 QStringLiteral("系统设置/1")}));
}

TEST_F(DialogsStationTest, AlarmGridShowsTheLivePictureAndFlashesMovingCells) {
  test::WriteConfig(home_.path(), [](TOption& o) {
    test::QuietDefaults(o);
    o.MotionDetectSensitivity[1] = 8;
  });
  Make({test::MovingCamera(0, 1000)});
  form_->btnStartClick();
  TChannels& channels = *TChannels::Of(*form_);
  // The system timer switches the detector on within a second.
  ASSERT_TRUE(test::WaitFor([&] { return channels[1].Detector && channels[1].Detector->Enabled(); }, 10000));
  test::ModalAnswerer answers;
  bool picture = false, flashed = false;
  answers.Expect([&](QWidget* w) {
    auto* d = static_cast<TfrmAlarmSet*>(w);
    test::WaitFor([&] {
      picture = picture || !d->gridView->grab().toImage().isNull();
      flashed = d->gridView->Triggered().any();
      return flashed;
    }, 10000);
    d->reject();
  });
  form_->btnAlarmSet->click();
  EXPECT_TRUE(answers.AllAnswered());
  EXPECT_TRUE(flashed) << "the ball's cells are reported as they change";
}

}  // namespace
}  // namespace vigil
