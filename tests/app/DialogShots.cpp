// Pictures of every settings page for docs/dialogs/, taken when VIGIL_SHOTS_DIR names a
// folder (run under Xvfb with CJK fonts: see the README); otherwise the pages are only
// rendered, which still catches a page that cannot be shown.
#include <gtest/gtest.h>

#include <QDir>
#include <QListWidget>
#include <QPixmap>

#include "AppTestSupport.h"
#include "DialogsTestSupport.h"
#include "dialogs/AlarmModeEditor.h"
#include "dialogs/AlarmSetDialog.h"
#include "dialogs/GuideDialog.h"
#include "dialogs/SysOptionDialog.h"
#include "platform/Gbk.h"
#include "remote/NetSetDialog.h"
#include "settings/Options.h"

namespace vigil {
namespace {

// Lets pending layout and paint events run before grabbing, then checks that a picture was
// produced; the PNG is written only when VIGIL_SHOTS_DIR is set.
void Shot(QWidget& w, const QString& name) {
  QCoreApplication::processEvents();
  const QPixmap p = w.grab();
  EXPECT_FALSE(p.isNull()) << name.toStdString();
  const QString dir = qEnvironmentVariable("VIGIL_SHOTS_DIR");
  if (!dir.isEmpty()) p.save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

TEST(DialogShots, EveryPage) {
  test::TestApp();
  test::TempHome home;
  test::WriteUserConfig(home);
  test::FakeHost host;
  // Four devices, a solid-colour live picture and a mask with four cells set give the pages
  // content to draw.
  host.devices = 4;
  host.picture = QImage(320, 240, QImage::Format_RGB888);
  host.picture.fill(QColor(70, 110, 90));
  TCellMask cells;
  for (int c : {44, 45, 54, 55}) cells.set(static_cast<size_t>(c));
  host.cells = cells;
  {
    // Each block builds one dialog and shoots all of its pages; the dialog is destroyed at the end
    // of its block.
    TfrmSysOption d(host);
    d.show();
    const char* names[] = {"system-0-general", "system-1-cameras", "system-2-schedule", "system-3-security"};
    for (int i = 0; i < 4; ++i) {
      d.ShowPage(i);
      Shot(d, QString::fromLatin1(names[i]));
    }
  }
  {
    // The period picker passed in reports cancel at once, so no period dialog can open while the
    // pages are shot.
    TfrmAlarmSet d(host, [](QWidget*, QTime&, QTime&) { return false; });
    d.show();
    // Loads the fake host's picture into the basic page before the first shot.
    d.RefreshLivePicture();
    Shot(d, QStringLiteral("alarm-0-basic"));
    d.ShowPage(1);
    const char* sub[] = {"alarm-1-sound", "alarm-1-pictures", "alarm-1-mail", "alarm-1-ftp"};
    for (int i = 0; i < 4; ++i) {
      d.mode->ShowSubPage(i);
      Shot(d, QString::fromLatin1(sub[i]));
    }
    d.ShowPage(2);
    Shot(d, QStringLiteral("alarm-2-periods"));
  }
  {
    // Two viewers logged in (one over TCP, one over a NAT channel) and one barred name.
    class Link final : public remote::TNatLink {
     public:
      bool SendData(const void*, int, uint8_t) override { return true; }
    } nat;
    // UserList and BlackUserList are global; they are emptied before and after, so the entries
    // made here do not reach other tests.
    UserList.clear();
    BlackUserList.clear();
    UserList.push_back(std::make_unique<TUserInfo>(TUserInfo{QStringLiteral("station"), "net-pw", "mon-pw"}));
    BlackUserList.push_back(std::make_unique<TBlackList>(TBlackList{QStringLiteral("坏人"), 46000.25, 46000.2}));
    remote::TRemoteUsers users(UserList, BlackUserList, std::make_shared<SystemClock>());
    users.TcpLogin({"station", "net-pw", "[1][2]"}, QStringLiteral("192.168.1.23"), 50412, 1);
    // The NAT viewer's name is sent in GBK.
    users.NatLogin(nat, {test::Gbk("远方"), "mon-pw", "[1]"});
    remote::TNetSetContext context;
    context.users = &users;
    context.homePage = QStringLiteral("http://127.0.0.1:8081/");
    context.signUpPage = QStringLiteral("http://127.0.0.1:8081/register");
    remote::TfrmNetSet d(context);
    d.show();
    const char* names[] = {"netset-0-params", "netset-1-user", "netset-2-viewers", "netset-3-blacklist"};
    for (int i = 0; i < 4; ++i) {
      d.ShowPage(i);
      Shot(d, QString::fromLatin1(names[i]));
    }
    // Logs the viewers out before the global lists are emptied.
    users.ClearOnlineUsers();
    UserList.clear();
    BlackUserList.clear();
  }
  {
    TfrmGuide g(host.compressors);
    g.show();
    Shot(g, QStringLiteral("wizard-1-welcome"));
    // Two steps forward lead from the welcome page to the basic page and then to the alarm page,
    // whose four sub-pages are shot like the alarm dialog's.
    g.btnNextClick();
    Shot(g, QStringLiteral("wizard-2-basic"));
    g.btnNextClick();
    for (int i = 0; i < 4; ++i) {
      g.mode->ShowSubPage(i);
      Shot(g, QStringLiteral("wizard-3-alarm-%1").arg(i));
    }
  }
}

}  // namespace
}  // namespace vigil
