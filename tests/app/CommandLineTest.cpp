// The station's command line answered without a display: only the answer is printed.
#include <QProcess>
#include <gtest/gtest.h>

#include "AppTestSupport.h"

namespace vigil::test {
namespace {

// Exit code plus everything the process wrote to stdout and stderr.
struct Answer {
  int code;
  QByteArray out, err;
};

// Removes every variable that points at a display or picks a Qt platform, so any attempt to open a
// window would fail; the run is allowed up to 30 seconds.
Answer RunStation(const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  p.setProcessEnvironment(env);
  p.start(StationProgram(), args);
  EXPECT_TRUE(p.waitForFinished(30'000));
  return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

TEST(StationCommandLine, AnswersWithoutTouchingTheDisplay) {
  const Answer version = RunStation({QStringLiteral("--version")});
  EXPECT_EQ(version.code, 0);
  EXPECT_TRUE(version.out.startsWith("vigil ")) << version.out.toStdString();
  EXPECT_EQ(version.err, QByteArray());

  const Answer help = RunStation({QStringLiteral("--help")});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.contains("--virtual-cameras")) << help.out.toStdString();
  EXPECT_EQ(help.err, QByteArray());

  // 12 is outside 0 to 9, so the station exits with code 2 and puts the reason only on stderr.
  const Answer bad = RunStation({QStringLiteral("--virtual-cameras"), QStringLiteral("12")});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err, QByteArray("vigil: --virtual-cameras wants a number from 0 to 9\n"));
}

}  // namespace
}  // namespace vigil::test
