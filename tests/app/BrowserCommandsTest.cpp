// The main window's way into the recording browser and the snapshot settings: the toolbar
// button and menu items open them, the browser behind the viewing password, the snapshot
// settings without one.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QRadioButton>
#include <QSpinBox>
#include <QPushButton>
#include <QToolButton>

#include "AppTestSupport.h"
#include "TempHome.h"
#include "app/ChannelsFacet.h"
#include "app/MainForm.h"
#include "app/PlayBackFacet.h"
#include "dialogs/CaptureSetDialog.h"

namespace vigil {
namespace {

// Returns the first action whose text matches exactly, including the "&" mnemonic marker, or
// nullptr when none does; callers trigger the result directly.
QAction* MenuItem(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions())
    if (a->text() == text) return a;
  return nullptr;
}

class BrowserCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TestApp();
    // Turns the password on with both the viewing and the options protection, so the browser must
    // ask for it; the snapshot test below shows the options protection does not reach the snapshot
    // settings.
    test::WriteConfig(home_.path(), [](TOption& o) {
      o.UsePassword = true;
      o.Password = QStringLiteral("pw");
      o.ProtectView = true;
      o.ProtectOptions = true;
    });
    // The window gets only the channels and playback facets, which is enough for the toolbar
    // button and the pm1 menu items used here.
    form_ = std::make_unique<TfrmMain>(TStartOptions{}, [](TfrmMain& m) {
      TFacetList list;
      list.push_back(std::make_unique<TChannelsFacet>(m));
      list.push_back(std::make_unique<TPlayBackFacet>(m));
      return list;
    });
    form_->show();
  }
  void TearDown() override {
    // Destroys the window first, then lets queued events run, so nothing left from this window
    // reaches the next test.
    form_.reset();
    QCoreApplication::processEvents();
  }

  test::TempHome home_;
  std::unique_ptr<TfrmMain> form_;
};

TEST_F(BrowserCommandsTest, ToolbarAndMenuOpenTheBrowserOnlyWithTheViewingPassword) {
  const struct {
    const char* name;
    std::function<void(TfrmMain&)> run;
    const char* password;
    bool opens;
  } cases[] = {
      {"toolbar", [](TfrmMain& m) { m.btnPlayBack->click(); }, "pw", true},
      {"menu", [](TfrmMain& m) { MenuItem(m.pm1, QStringLiteral("监控录像回放(&P)"))->trigger(); }, "pw", true},
      {"wrong password", [](TfrmMain& m) { m.btnPlayBack->click(); }, "nope", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ModalAnswerer answers;
    QStringList titles;
    // The first modal is always the password prompt, answered with the case's password; the
    // browser is expected as a second modal only when the password is right, and it is rejected so
    // that click() returns.
    answers.Expect([&](QWidget* d) {
      titles << d->windowTitle();
      test::TypePassword(QString::fromUtf8(c.password))(d);
    });
    if (c.opens)
      answers.Expect([&](QWidget* d) {
        titles << d->windowTitle();
        qobject_cast<QDialog*>(d)->reject();
      });
    c.run(*form_);
    EXPECT_TRUE(answers.AllAnswered());
    // With the wrong password no second answer is queued, so an unexpected-modal count of 0 shows
    // the browser never opened.
    EXPECT_EQ(answers.Unexpected(), 0);
    QStringList want{QStringLiteral("密码保护")};
    if (c.opens) want << QStringLiteral("回放录像");
    EXPECT_EQ(titles, want);
  }
}

// ProtectOptions is on in SetUp, yet only the settings dialog is expected; rbMulti is stored as
// PhotoMode 2 and the spin box value as PhotoInterval.
TEST_F(BrowserCommandsTest, SnapshotSettingsOpenWithoutPasswordAndStoreOnOk) {
  test::ModalAnswerer answers;
  QString title;
  answers.Expect([&](QWidget* d) {
    title = d->windowTitle();
    auto* dialog = qobject_cast<TfrmCaptureSet*>(d);
    ASSERT_NE(dialog, nullptr);
    dialog->rbMulti->click();
    dialog->edtMSecs->setValue(250);
    dialog->btnOK->click();
  });
  MenuItem(form_->pm1, QStringLiteral("拍照设置(&S)"))->trigger();
  EXPECT_TRUE(answers.AllAnswered());
  EXPECT_EQ(answers.Unexpected(), 0) << "no password prompt";
  EXPECT_EQ(title, QStringLiteral("更改录像/图片保存的路径"));
  TOption saved;
  LoadOptions(saved);
  EXPECT_EQ(saved.PhotoMode, 2);
  EXPECT_EQ(saved.PhotoInterval, 250);
}

}  // namespace
}  // namespace vigil
