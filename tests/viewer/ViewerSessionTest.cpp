// The viewer's session without a window: the account lookup against the spyne service, the
// retry and refusal rules against a scripted TCP station, and the pieces of the window that
// decide what is shown (grid, tiles, remembered connection).
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QMessageBox>
#include <QImage>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include "LogCapture.h"
#include "QtTestApp.h"
#include "RemoteFixtures.h"
#include "TempHome.h"
#include "remote/ClientService.h"
#include "remote/SessionProtocol.h"
#include "viewer/CameraGrid.h"
#include "viewer/ConnectDialog.h"
#include "viewer/FrmViewer.h"
#include "viewer/ViewerSession.h"

namespace vigil::viewer {
namespace {

using test::WaitFor;

// The service knows the accounts "station" (user 7) and "idle" (user 8), but a NAT ID is
// registered for user 7 only, so "idle" comes out StationOffline. Each case first sets the
// service's control object; an empty control gives the service's normal answers.
TEST(AccountLookup, EachAnswerOfTheServiceBecomesOneOutcome) {
  test::TempHome home;
  test::SpyneService spyne(home.path(), R"({"station": {"password": "net-pw", "id": 7},
                                            "idle": {"password": "p", "id": 8}})");
  remote::TClientService(spyne.Url()).AddNatID("7", "1a@2b");
  struct Case {
    QJsonObject control;
    QString account, password;
    TLookupResult::Kind kind;
    QString natIdOrMessage;
  };
  const std::vector<Case> cases = {
      {{}, "station", "net-pw", TLookupResult::Found, "1a@2b"},
      {{}, "nobody", "x", TLookupResult::AccountRefused, QStringLiteral("帐号“nobody”不存在")},
      {{}, "station", "wrong", TLookupResult::AccountRefused, QStringLiteral("帐号“station”的帐号密码不对")},
      {{}, "idle", "p", TLookupResult::StationOffline, QStringLiteral("监控端不在线")},
      {{{"login_answer", QJsonArray{"0", "3"}}}, "station", "", TLookupResult::AccountRefused,
       QStringLiteral("帐号“station”需要帐号密码")},
      {{{"login_answer", QJsonArray{"0", "4"}}}, "station", "net-pw", TLookupResult::AccountRefused,
       QStringLiteral("帐号被禁止")},
      // "0" + "5" lets the station on, but gives no user number to look up.
      {{{"login_answer", QJsonArray{"0", "5"}}}, "station", "net-pw", TLookupResult::AccountRefused,
       QStringLiteral("登录次数限制")},
      {{{"login_answer", QJsonArray{}}}, "station", "net-pw", TLookupResult::ServiceFailed, QStringLiteral("没有回答")},
      {{{"fault", true}}, "station", "net-pw", TLookupResult::ServiceFailed, QStringLiteral("连不上帐号服务")},
  };
  for (const Case& c : cases) {
    spyne.Control(c.control);
    const TLookupResult r = LookUpAccount(spyne.Url(), c.account, c.password, nullptr);
    EXPECT_EQ(r.kind, c.kind) << c.account.toStdString() << " " << r.message.toStdString();
    // A Found result is checked by its natId; every other kind is checked by a substring of its
    // message.
    const QString got = r.kind == TLookupResult::Found ? r.natId : r.message;
    EXPECT_TRUE(got.contains(c.natIdOrMessage)) << got.toStdString();
  }
  // Resets the service's behaviour before its recorded calls are inspected.
  spyne.Control({});
  const auto logins = spyne.CallsOf("ClientLogin");
  ASSERT_FALSE(logins.empty());
  EXPECT_EQ(logins.front()["args"].toObject()["ClientType"].toString(), QLatin1String(kViewerClientType));
  const auto lookups = spyne.CallsOf("GetNatID");
  // The two calls come from the Found "station" case and from "idle". A refused login, an empty
  // answer or a fault makes none.
  ASSERT_EQ(lookups.size(), 2u);  // only after a successful login
  EXPECT_EQ(lookups.front()["args"].toObject()["UserID"].toInt(), 7);

  const TLookupResult dead =
      LookUpAccount(QStringLiteral("http://127.0.0.1:%1/x").arg(test::DeadPort()), "station", "net-pw", nullptr);
  EXPECT_EQ(dead.kind, TLookupResult::ServiceFailed);
  EXPECT_TRUE(dead.message.startsWith(QStringLiteral("连不上帐号服务（http://127.0.0.1:"))) << dead.message.toStdString();
}

// Records the session's states as they come.
struct StateLog {
  // The session is the connection context, so the lambdas go away with the session. They write
  // into this StateLog through `this`.
  explicit StateLog(TViewerSession& session) {
    QObject::connect(&session, &TViewerSession::stateChanged, &session,
                     [this](TSessionState s, const QString& text) { entries.push_back({s, text}); });
    QObject::connect(&session, &TViewerSession::refused, &session, [this](const QString& m) { refusals << m; });
  }
  int Count(TSessionState state) const {
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == state; }));
  }
  // Returns the text of the newest state, or an empty string when none has come.
  QString Last() const { return entries.empty() ? QString() : entries.back().second; }
  std::vector<std::pair<TSessionState, QString>> entries;
  QStringList refusals;
};

TEST(ViewerSession, AnAbsentServiceIsRetriedAndARefusedAccountIsNot) {
  test::TempHome home;
  test::SpyneService spyne(home.path());
  TViewerSession session;
  // A 20 ms first retry keeps the retry cycle short enough for the 15 s wait.
  session.firstRetryMs = 20;
  StateLog log(session);
  TConnectTarget target;
  target.account = "station";
  target.accountPassword = "net-pw";
  target.serviceUrl = QStringLiteral("http://127.0.0.1:%1/x").arg(test::DeadPort());
  session.Connect(target);
  ASSERT_TRUE(WaitFor([&] { return log.Count(TSessionState::LookingUp) >= 3; }, 15000));
  // Lookups and waits alternate, starting with a lookup, so there is one wait fewer than there are
  // lookups. An unreachable service is never reported as a refusal.
  EXPECT_EQ(log.Count(TSessionState::WaitingRetry), log.Count(TSessionState::LookingUp) - 1);
  EXPECT_TRUE(log.refusals.isEmpty());

  target.serviceUrl = spyne.Url();
  target.accountPassword = "wrong";
  // Connect with a new target replaces the running retry cycle. The wrong password must end in
  // Refused with exactly one refusal message.
  session.Connect(target);
  ASSERT_TRUE(WaitFor([&] { return session.State() == TSessionState::Refused; }, 15000));
  EXPECT_EQ(log.refusals, QStringList{QStringLiteral("帐号“station”的帐号密码不对")});
  const int lookups = static_cast<int>(spyne.CallsOf("ClientLogin").size());
  // Over 300 ms a refusal stays final: the state does not change and no further ClientLogin call
  // reaches the service.
  EXPECT_FALSE(WaitFor([&] { return session.State() != TSessionState::Refused; }, 300));
  EXPECT_EQ(static_cast<int>(spyne.CallsOf("ClientLogin").size()), lookups);
}

TEST(ViewerSession, ASlowAccountServiceNeverHoldsTheEventLoop) {
  test::TempHome home;
  test::SpyneService spyne(home.path());
  // The delay applies to each of the two calls.
  spyne.Control({{"delay_s", 0.8}});  // each of the two calls
  TViewerSession session;
  StateLog log(session);
  TConnectTarget target;
  target.account = "station";
  target.accountPassword = "net-pw";
  target.serviceUrl = spyne.Url();
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  // The ticks run on the same thread as the session. The two delayed calls take about 1.6 s,
  // enough for roughly 32 ticks, so the test demands 10.
  tick.start(50);
  session.Connect(target);
  // Connect returns before any answer, with the lookup already under way.
  EXPECT_EQ(session.State(), TSessionState::LookingUp);
  // No NAT ID is registered: the answer is "station off line", after the service's delay.
  ASSERT_TRUE(WaitFor([&] { return session.State() == TSessionState::WaitingRetry; }, 20000));
  EXPECT_GE(ticks, 10) << "the loop stood still while the service was slow";
  EXPECT_TRUE(log.Last().startsWith(QStringLiteral("监控端不在线"))) << log.Last().toStdString();
  // Disconnecting while a lookup is under way: its late answer is dropped.
  session.Connect(target);
  session.Disconnect();
  // The delayed answer arrives within these 2 s, yet the state must stay Idle.
  EXPECT_FALSE(WaitFor([&] { return session.State() != TSessionState::Idle; }, 2000));
}

TEST(ViewerSession, AHubThatDoesNotAnswerIsNamedAndTriedAgain) {
  TViewerSession session;
  session.firstRetryMs = 20;
  StateLog log(session);
  TConnectTarget target;
  target.mode = TConnectMode::NatId;
  target.natId = "1a@2b";
  target.hub = "127.77.0.9";  // nothing listens there
  // Bounds the wait for the silent hub, so the attempt ends within the 30 s wait.
  session.hubTimeoutMs = 1000;
  session.Connect(target);
  EXPECT_EQ(session.State(), TSessionState::Connecting);
  ASSERT_TRUE(WaitFor([&] { return session.State() == TSessionState::WaitingRetry; }, 30000)) << log.Last().toStdString();
  EXPECT_TRUE(log.Last().startsWith(QStringLiteral("连不上中转服务器 127.77.0.9"))) << log.Last().toStdString();
  // An unreachable hub leads to a retry, never to a refusal.
  EXPECT_TRUE(log.refusals.isEmpty());
}

// A station over TCP whose answers the test writes; each connection answers the next reply.
class ScriptedStation {
 public:
  // The station listens on a localhost port picked by the system. Every line it reads is recorded.
  // Each LOGIN line gets the next scripted reply, or LOGIN OK when none is left. Sockets are kept
  // in arrival order, so tests can close the newest one.
  ScriptedStation() {
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        sockets.push_back(s);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
          while (s->canReadLine()) {
            const QByteArray line = s->readLine();
            lines << line;
            if (line.startsWith("LOGIN ")) s->write(replies.isEmpty() ? QByteArray("LOGIN OK\r\n") : replies.takeFirst());
          }
        });
      }
    });
  }
  quint16 port() const { return server_.serverPort(); }
  QList<QByteArray> replies;
  QList<QByteArray> lines;
  std::vector<QTcpSocket*> sockets;

 private:
  QTcpServer server_;
};

TEST(ViewerSession, DirectLinkLogsInReconnectsAfterADropAndStopsOnAWrongPassword) {
  ScriptedStation station;
  TViewerSession session;
  session.firstRetryMs = 20;
  // The answer wait is short; the check after login waits three times this value.
  session.answerTimeoutMs = 300;
  StateLog log(session);
  TConnectTarget target;
  target.mode = TConnectMode::Tcp;
  target.tcpHost = "127.0.0.1";
  target.tcpPort = station.port();
  target.user = QStringLiteral("张三");
  target.password = "pw";
  target.cameras = {2, 3};
  session.Connect(target);
  ASSERT_TRUE(WaitFor([&] { return session.State() == TSessionState::Watching; }, 10000)) << log.Last().toStdString();
  // Its text must contain the no-picture notice.
  EXPECT_TRUE(log.Last().contains(QStringLiteral("没有图像")));
  EXPECT_EQ(station.lines.value(0),
            QByteArray::fromStdString(remote::BuildLogin("\xd5\xc5\xc8\xfd", "pw", "[2][3]") + "\r\n"));
  // Once answered, the wait for the answer is over: watching goes on past that time.
  EXPECT_FALSE(WaitFor([&] { return session.State() != TSessionState::Watching; }, 3 * session.answerTimeoutMs));
  EXPECT_EQ(session.State(), TSessionState::Watching) << log.Last().toStdString();
  // One login so far.
  EXPECT_EQ(session.Logins(), 1);

  // The station drops the connection: the session says so and logs in again by itself.
  station.sockets.back()->close();
  ASSERT_TRUE(WaitFor([&] { return session.Logins() == 2; }, 10000)) << log.Last().toStdString();
  EXPECT_EQ(log.Count(TSessionState::WaitingRetry), 1);
  const auto drop = std::find_if(log.entries.begin(), log.entries.end(),
                                 [](const auto& e) { return e.first == TSessionState::WaitingRetry; });
  EXPECT_TRUE(drop->second.startsWith(QStringLiteral("与监控端的连接断开"))) << drop->second.toStdString();

  // A station that never ends its line is not read without bound: dropped and tried again.
  station.replies << QByteArray(100'000, 'A');
  station.sockets.back()->close();
  ASSERT_TRUE(WaitFor([&] { return log.Count(TSessionState::WaitingRetry) >= 3; }, 10000)) << log.Last().toStdString();

  // Clears any unused reply so that this login gets the error.
  station.replies.clear();
  station.replies << "LOGIN ERROR\r\n";
  session.Connect(target);
  ASSERT_TRUE(WaitFor([&] { return session.State() == TSessionState::Refused; }, 10000)) << log.Last().toStdString();
  EXPECT_TRUE(log.refusals.value(0).startsWith(QStringLiteral("登录失败：用户名或密码不对"))) << log.Last().toStdString();

  // Nobody listening: named as the station, and tried again.
  target.tcpPort = static_cast<quint16>(test::DeadPort());
  session.Connect(target);
  ASSERT_TRUE(WaitFor([&] { return session.State() == TSessionState::WaitingRetry; }, 10000));
  EXPECT_TRUE(log.Last().startsWith(QStringLiteral("连不上监控端 127.0.0.1:"))) << log.Last().toStdString();
  EXPECT_TRUE(log.Last().contains(QStringLiteral("对方拒绝连接"))) << log.Last().toStdString();
  session.Disconnect();
  // Disconnect reaches Idle at once, without waiting for the loop.
  EXPECT_EQ(session.State(), TSessionState::Idle);
}

// Encodes a solid image of the given size to JPEG bytes in memory, for tiles to decode.
QByteArray Jpeg(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return bytes;
}

TEST(CameraGrid, CellsShowTheChosenCamerasAndTilesCountFramesAndDelay) {
  test::TestApp();
  TCameraGrid grid;
  grid.resize(800, 600);
  grid.show();
  grid.SetCameras({1, 3, 5, 7, 9});
  const auto shown = [&] {
    std::vector<int> v;
    for (int n : {1, 3, 5, 7, 9})
      if (grid.Tile(n)->isVisible()) v.push_back(n);
    return v;
  };
  grid.SetCells(4);
  // Four cells with five cameras show the first four in order.
  EXPECT_EQ(shown(), (std::vector<int>{1, 3, 5, 7}));
  grid.SetFirst(9);
  grid.SetCells(1);
  EXPECT_EQ(shown(), (std::vector<int>{9}));
  grid.SetCells(9);
  EXPECT_EQ(shown(), (std::vector<int>{1, 3, 5, 7, 9}));
  grid.SetCameras({3});
  // A camera dropped from the list loses its tile.
  EXPECT_EQ(grid.Tile(1), nullptr);

  int firsts = 0;
  QObject::connect(&grid, &TCameraGrid::firstPicture, &grid, [&](int) { ++firsts; });
  TFrameEvent frame;
  frame.camera = 3;
  frame.jpeg = "not a picture";
  // These bytes decode to no picture, but the frame still counts toward the rate.
  grid.ShowFrame(frame);
  frame.jpeg = Jpeg(64, 48);
  // The captures fall at 0, 1, 2 and 3 s, and each arrives 40 ms later, so the delay is 40 ms.
  for (int i = 0; i < 4; ++i) {  // faster than the loop turns: only the last is decoded
    frame.captureUs = 1'000'000 * i;
    frame.arrivalUs = frame.captureUs + 40'000;
    grid.ShowFrame(frame);
  }
  // Camera 4 has no tile, so its frame changes nothing on tile 3.
  frame.camera = 4;  // not chosen: ignored
  grid.ShowFrame(frame);
  TCameraTile& tile = *grid.Tile(3);
  ASSERT_TRUE(WaitFor([&] { return tile.HasPicture(); }));
  // firstPicture fires once, for the first decoded picture, not once per frame.
  EXPECT_EQ(firsts, 1);
  ASSERT_TRUE(tile.DelayMs());
  EXPECT_NEAR(*tile.DelayMs(), 40.0, 0.01);
  // The five frames are the undecodable one and the four pictures; camera 4's frame is not among
  // them.
  EXPECT_DOUBLE_EQ(tile.FramesPerSecond(), 2.5);  // five frames within the two-second window
  EXPECT_EQ(tile.Caption(), QStringLiteral("摄像头3  2.5 帧/秒  延迟 40 毫秒"));

  // A picture that claims a giant size is not decoded; one from a clock ahead tells no delay.
  tile.Clear();
  frame.camera = 3;
  frame.jpeg = Jpeg(5000, 8);
  // The capture time lies 1 ms after the arrival time, so no delay can be told.
  frame.captureUs = frame.arrivalUs + 1000;
  grid.ShowFrame(frame);
  EXPECT_FALSE(WaitFor([&] { return tile.HasPicture(); }, 300));
  EXPECT_FALSE(tile.DelayMs());
  frame.jpeg = Jpeg(32, 24);
  grid.ShowFrame(frame);
  ASSERT_TRUE(WaitFor([&] { return tile.HasPicture(); }));
  // Clear made the tile fresh, so its next picture counts as a first picture again.
  EXPECT_EQ(firsts, 2);
  // Two frames since Clear, the giant one and this one, over the two-second window give 2 / 2 =
  // 1.0.
  EXPECT_EQ(tile.Caption(), QStringLiteral("摄像头3  1.0 帧/秒  延迟 未知"));
  grid.ClearPictures();
  EXPECT_FALSE(tile.HasPicture());
  // ClearPictures leaves only the bare camera name in the caption.
  EXPECT_EQ(tile.Caption(), QStringLiteral("摄像头3"));
}

TEST(ConnectDialog, FieldsRoundTripAndAnIncompleteFormIsNotAccepted) {
  test::TestApp();
  TfrmConnect dialog;
  TConnectTarget t;
  t.mode = TConnectMode::Tcp;
  t.tcpHost = "192.0.2.7";
  t.tcpPort = 9100;
  t.user = QStringLiteral("王五");
  t.password = "pw";
  t.hub = "198.51.100.1";
  // The true flag shows up again in RememberPasswords.
  dialog.SetTarget(t, true);
  EXPECT_FALSE(dialog.edtHub->isEnabled());  // a direct link needs no traversal server
  const TConnectTarget back = dialog.Target();
  EXPECT_EQ(back.mode, TConnectMode::Tcp);
  EXPECT_EQ(back.tcpHost, "192.0.2.7");
  EXPECT_EQ(back.tcpPort, 9100);
  EXPECT_EQ(back.user, QStringLiteral("王五"));
  EXPECT_TRUE(dialog.RememberPasswords());

  // The tab index is the TConnectMode value.
  dialog.tabMode->setCurrentIndex(static_cast<int>(TConnectMode::Account));
  EXPECT_TRUE(dialog.edtHub->isEnabled());
  QString said;
  // accept() opens a modal message box for the empty account. This zero-delay timer runs inside
  // that box's loop, records its text and closes it.
  QTimer::singleShot(0, [&] {  // the message box's own loop runs this
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    said = box->text();
    box->accept();
  });
  dialog.accept();
  EXPECT_EQ(said, QStringLiteral("请填写帐号。"));
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  // Surrounding spaces are trimmed when the target is read.
  dialog.edtAccount->setText(" demo ");
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Target().account, "demo");
}

TEST(LastConnection, KeptWithoutPasswordsUnlessAskedAndBadValuesFallBack) {
  QTemporaryDir dir;
  QSettings settings(dir.filePath("v.conf"), QSettings::IniFormat);
  TConnectTarget t;
  t.mode = TConnectMode::NatId;
  t.natId = "1a@2b";
  t.hub = "10.0.0.1";
  t.user = QStringLiteral("李四");
  t.password = "secret";
  t.accountPassword = "acct";
  t.cameras = {2, 9};
  // With remember false, the passwords are left out while every other field is kept.
  SaveTarget(settings, t, false);
  bool remember = true;
  TConnectTarget back = LoadTarget(settings, &remember);
  EXPECT_FALSE(remember);
  EXPECT_EQ(back.mode, TConnectMode::NatId);
  EXPECT_EQ(back.natId, "1a@2b");
  EXPECT_EQ(back.hub, "10.0.0.1");
  EXPECT_EQ(back.user, QStringLiteral("李四"));
  EXPECT_EQ(back.cameras, (std::vector<int>{2, 9}));
  EXPECT_TRUE(back.password.isEmpty());
  EXPECT_TRUE(back.accountPassword.isEmpty());
  SaveTarget(settings, t, true);
  // The 0x0077 mask covers the group and other permission bits, so the file must be readable and
  // writable by its owner only.
  EXPECT_EQ(QFile::permissions(settings.fileName()) & 0x0077, 0) << "others may read the kept passwords";
  back = LoadTarget(settings, &remember);
  EXPECT_TRUE(remember);
  EXPECT_EQ(back.password, "secret");
  EXPECT_EQ(back.accountPassword, "acct");

  // Out-of-range or unreadable values fall back: mode 7 becomes Account, port 70000 (above 65535)
  // becomes 9000, and "1,x" gives the default camera list.
  settings.setValue("last/mode", 7);
  settings.setValue("last/tcpPort", 70000);
  settings.setValue("last/cameras", "1,x");
  back = LoadTarget(settings);
  EXPECT_EQ(back.mode, TConnectMode::Account);
  EXPECT_EQ(back.tcpPort, 9000);
  EXPECT_EQ(back.cameras, TConnectTarget{}.cameras);
}

}  // namespace
}  // namespace vigil::viewer
