// The boss key end to end: a station on a private Xvfb display, the key pressed with
// xdotool, the window looked up from outside. And the mapping of stored shortcuts.
#include <gtest/gtest.h>

#include <QStandardPaths>

#include "AppTestSupport.h"
#include "TempHome.h"
#include "platform/GlobalHotKey.h"

// Keysyms and modifier bits as the X11 protocol defines them, written out so this test needs no
// X11 header (only platform/ includes those).
namespace x11 {
constexpr uint32_t XK_b = 0x0062;
constexpr uint32_t XK_F1 = 0xffbe;
constexpr uint32_t XK_F24 = 0xffd5;
constexpr uint32_t XK_a = 0x0061;
constexpr uint32_t XK_z = 0x007a;
constexpr uint32_t XK_0 = 0x0030;
constexpr uint32_t XK_KP_0 = 0xffb0;
constexpr uint32_t XK_space = 0x0020;
constexpr uint32_t XK_Escape = 0xff1b;
constexpr uint32_t XK_Left = 0xff51;
constexpr uint32_t XK_minus = 0x002d;
constexpr uint32_t XK_backslash = 0x005c;
constexpr uint16_t ShiftMask = 1, ControlMask = 4, Mod1Mask = 8;
}  // namespace x11

namespace vigil {
namespace {

TEST(ShortcutChord, StoredShortcutsMapToX11Keys) {
  const struct {
    uint16_t shortcut;
    uint32_t keysym;
    uint16_t modifiers;
  } cases[] = {
      {0xC042, x11::XK_b, x11::ControlMask | x11::Mod1Mask},  // Ctrl+Alt+B
      {0x2070, x11::XK_F1, x11::ShiftMask},                    // Shift+F1
      {0x4087, x11::XK_F24, x11::ControlMask},
      {0x0041, x11::XK_a, 0},
      {0x005A, x11::XK_z, 0},
      {0x4030, x11::XK_0, x11::ControlMask},
      {0x8060, x11::XK_KP_0, x11::Mod1Mask},
      {0xE020, x11::XK_space, x11::ShiftMask | x11::ControlMask | x11::Mod1Mask},
      {0x401B, x11::XK_Escape, x11::ControlMask},
      {0x4025, x11::XK_Left, x11::ControlMask},
      {0x40BD, x11::XK_minus, x11::ControlMask},
      {0x40DC, x11::XK_backslash, x11::ControlMask},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortcut);
    std::optional<X11KeyChord> chord = ChordFromShortcut(c.shortcut);
    ASSERT_TRUE(chord);
    EXPECT_EQ(chord->keysym, c.keysym);
    EXPECT_EQ(chord->modifiers, c.modifiers);
  }
  for (uint16_t none : {0x0000, 0x6000, 0x00FF, 0x4007, 0x8000 | 0xE8})
    EXPECT_FALSE(ChordFromShortcut(none)) << none;
}

struct ToolResult {
  int exitCode = -1;
  QString output;
};

ToolResult runTool(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                   int timeout_ms = 10000) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForFinished(timeout_ms)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
}

class BossKeyOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TestApp();
    xvfb_ = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb_.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    if (xdotool_.isEmpty()) GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";
    // -displayfd: the server picks a free display number and says it on standard output.
    server_.start(xvfb_, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp")});
    ASSERT_TRUE(test::WaitFor([&] { return server_.canReadLine() || server_.state() == QProcess::NotRunning; }, 20000));
    const QByteArray number = server_.readLine().trimmed();
    ASSERT_FALSE(number.isEmpty()) << "Xvfb did not start: " << server_.readAllStandardError().toStdString();
    display_ = QStringLiteral(":") + QString::fromLatin1(number);
    x11Env_ = QProcessEnvironment::systemEnvironment();
    x11Env_.insert(QStringLiteral("DISPLAY"), display_);
  }

  void TearDown() override {
    stations_.clear();
    if (server_.state() != QProcess::NotRunning) {
      server_.terminate();
      server_.waitForFinished(10000);
    }
  }

  // A station of its own (own home and runtime folder) on the private display.
  test::StationProcess& StartStation(const QString& title, uint16_t bossKey) {
    homes_.push_back(std::make_unique<test::TempHome>());
    const std::filesystem::path home = homes_.back()->path();
    std::filesystem::create_directory(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    test::WriteConfig(home, [&](TOption& o) {
      o.WindowTitle = title;
      o.UseBossKey = true;
      o.BossKey = bossKey;
      o.ExitOption = 1;
      o.MsgTip = true;
    });
    QProcessEnvironment env = x11Env_;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("VIGIL_HOME"), QString::fromStdString(home.string()));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString((home / "run").string()));
    stations_.push_back(std::make_unique<test::StationProcess>(env));
    stations_.back()->Start();
    return *stations_.back();
  }

  bool WindowVisible(const QString& title) {
    return runTool(xdotool_, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title},
                   x11Env_).exitCode == 0;
  }

  bool WaitWindowVisible(const QString& title, bool visible) {
    return test::WaitFor([&] { return WindowVisible(title) == visible; }, 15000);
  }

  void PressKey(const QString& keys) {
    ASSERT_EQ(runTool(xdotool_, {QStringLiteral("key"), keys}, x11Env_).exitCode, 0);
  }

  QString xvfb_, xdotool_, display_;
  QProcess server_;
  QProcessEnvironment x11Env_;
  std::vector<std::unique_ptr<test::TempHome>> homes_;
  std::vector<std::unique_ptr<test::StationProcess>> stations_;
};

TEST_F(BossKeyOnX11, KeyHidesWindowAndTrayIconAndShowsThemAgain) {
  const QString title = QStringLiteral("VigilBossTest");
  test::StationProcess& station = StartStation(title, 0xC042);  // Ctrl+Alt+B
  ASSERT_TRUE(station.WaitForLine(QStringLiteral("boss key 0xc042 registered"))) << station.Output().toStdString();
  ASSERT_TRUE(WaitWindowVisible(title, true)) << station.Output().toStdString();

  PressKey(QStringLiteral("ctrl+alt+b"));
  EXPECT_TRUE(station.WaitForLine(QStringLiteral("boss mode on: main window hidden, tray icon hidden")))
      << station.Output().toStdString();
  EXPECT_TRUE(WaitWindowVisible(title, false));

  // Caps Lock on must not stop the key.
  PressKey(QStringLiteral("Caps_Lock"));
  PressKey(QStringLiteral("ctrl+alt+b"));
  EXPECT_TRUE(station.WaitForLine(QStringLiteral("boss mode off: main window shown, tray icon shown")))
      << station.Output().toStdString();
  EXPECT_TRUE(WaitWindowVisible(title, true));
  EXPECT_TRUE(station.Running());
}

TEST_F(BossKeyOnX11, KeyHeldByAnotherProgramIsSaidAndTheStationRunsOn) {
  test::StationProcess& holder = StartStation(QStringLiteral("VigilHolder"), 0xC042);
  ASSERT_TRUE(holder.WaitForLine(QStringLiteral("boss key 0xc042 registered")));
  test::StationProcess& second = StartStation(QStringLiteral("VigilSecond"), 0xC042);
  EXPECT_TRUE(second.WaitForLine(QStringLiteral("boss key 0xc042 is held by another program")))
      << second.Output().toStdString();
  EXPECT_TRUE(second.WaitForLine(QStringLiteral("提示: 老板键已被其他程序占用")));
  EXPECT_TRUE(WaitWindowVisible(QStringLiteral("VigilSecond"), true));
  EXPECT_TRUE(second.Running());
}

}  // namespace
}  // namespace vigil
