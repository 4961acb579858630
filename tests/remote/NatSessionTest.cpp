// The NAT side of the session protocol, the channel adapter's event dispatch and the frame
// sender, with channels that record what the station sends.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <random>
#include <stdexcept>

#include "QtTestApp.h"
#include "RemoteFixtures.h"
#include "TempHome.h"
#include "remote/FrameSender.h"
#include "remote/NatNet.h"
#include "remote/NatSession.h"
#include "zellnet.h"

namespace vigil::remote {
namespace {

using test::Gbk;
using test::RecordingLink;

// One TRemoteUsers list is built over a single user entry and an empty black list. The hooks read
// the monitoring field, keep live broadcast off and count clientConnection calls. Tests change
// monitoring between logins to see how the answers change.
class Session : public ::testing::Test {
 protected:
  explicit Session(TNatLimits limits = {}, TLoginLimits guard = {})
      : list(users, black, std::make_shared<SystemClock>(), guard) {
    test::TestApp();
    users.push_back(std::make_unique<TUserInfo>(TUserInfo{"owner", "net", "mon"}));
    TSessionHooks hooks;
    hooks.users = &list;
    hooks.monitoring = [this] { return monitoring; };
    hooks.liveBroadcast = [] { return false; };
    hooks.clientConnection = [this] { ++connections; };
    sessions = std::make_unique<TNatSessions>(std::move(hooks), limits);
  }
  // Hands the bytes to Receive as if they came from the link. The default is the text type used
  // for commands and replies; other types are frames.
  void Send(TNatLink& link, const std::string& text, uint8_t type = kTextType) {
    sessions->Receive(link, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), type);
  }
  test::TempHome home;
  TUserList users;
  TBlackUserList black;
  TRemoteUsers list;
  std::unique_ptr<TNatSessions> sessions;
  bool monitoring = false;
  int connections = 0;
};

// "hello " gets HELLO_REPLY, so the command matches in any case with a space after it. Bare
// "HELLO" is unknown, and so is "QUIT " with a trailing space: QUIT must stand alone. Each reply
// is sent as bare text, so only three messages come back.
TEST_F(Session, RepliesAreBareTextOfType100) {
  RecordingLink link;
  Send(link, "hello ");
  Send(link, "HELLO", kTextType);
  Send(link, "HELLO ", 1);  // a frame type: no reply
  Send(link, "QUIT ");
  Send(link, std::string("QUIT\0junk", 9));  // ends at the zero byte: a real QUIT, no reply
  const std::vector<std::string> expected = {"HELLO_REPLY", Gbk("ERROR: Unknown Command！"),
                                             Gbk("ERROR: Unknown Command！")};
  // Both error replies are the same GBK-encoded text, and every reply has the text type.
  ASSERT_EQ(link.sent.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(link.sent[i].bytes, expected[i]);
    EXPECT_EQ(link.sent[i].type, kTextType);
  }
}

// "anyone" is not in the user list but gets in with "mon", the remote access password. With
// monitoring off the answer adds NOVIDEO; with it on the same login gets a plain LOGIN OK.
TEST_F(Session, LoginAnswersDependOnPasswordAndMonitoring) {
  test::LogCapture log(home / "log.txt");
  RecordingLink link;
  Send(link, BuildLogin("anyone", "mon", "[1][3]"));
  EXPECT_EQ(link.sent.back().bytes, "LOGIN OK NOVIDEO");
  EXPECT_EQ(connections, 1);
  monitoring = true;
  Send(link, BuildLogin("anyone", "mon", "[2]"));
  EXPECT_EQ(link.sent.back().bytes, "LOGIN OK");
  EXPECT_EQ(list.OnlineCount(), 1u) << "the second login replaced the channel's first viewer";
  RecordingLink other;
  // The owner entry's "net" password is refused over NAT. The link keeps no user, and the log
  // records the name and the password given.
  Send(other, BuildLogin("owner", "net", "[1]"));
  EXPECT_EQ(other.sent.back().bytes, "LOGIN ERROR");
  EXPECT_EQ(other.User, nullptr);
  EXPECT_EQ(connections, 2);
  Send(link, "QUIT");
  EXPECT_EQ(link.User, nullptr);
  EXPECT_EQ(list.OnlineCount(), 0u);
  // With accept false the link refuses to send, so the HELLO reply fails. That failure is logged,
  // not thrown.
  link.accept = false;
  Send(link, "HELLO x");
  const QString text = log.Text();
  EXPECT_TRUE(text.contains(QStringLiteral("登录成功, 新用户信息:anyone")));
  EXPECT_TRUE(text.contains(QStringLiteral("用户ownerLOGIN密码错误net")));
  EXPECT_TRUE(text.contains(QStringLiteral("发送HELLO_REPLY失败")));
}

// A name black-listed from the dialog is refused over NAT too, whatever the password; other
// names still get in with the remote access password.
TEST_F(Session, BlackListedNameIsRefusedOverNat) {
  test::LogCapture log(home / "log.txt");
  black.push_back(std::make_unique<TBlackList>(TBlackList{QStringLiteral("张三")}));
  RecordingLink link;
  // The name travels as GBK bytes and is still matched against the black list's Unicode name.
  // Refusal ignores the right password.
  Send(link, BuildLogin(Gbk("张三"), "mon", "[1]"));
  EXPECT_EQ(link.sent.back().bytes, "LOGIN ERROR");
  EXPECT_EQ(link.User, nullptr);
  EXPECT_EQ(list.OnlineCount(), 0u);
  Send(link, BuildLogin(Gbk("李四"), "mon", "[1]"));
  EXPECT_EQ(link.sent.back().bytes, "LOGIN OK NOVIDEO");
  EXPECT_TRUE(log.Text().contains(QStringLiteral("用户张三在黑名单中")));
}

// Links facing strangers, with short deadlines and waits: a link that does not log in is
// ended (once), so is one whose viewer said QUIT, while one that logged in stays.
class GuardedSession : public Session {
 protected:
  // Login deadline and tick are short so ending happens within the test. The guard waits 100 ms
  // first and never more than 200 ms.
  explicit GuardedSession(int loginWithinMs = 300) : Session(NatLimits(loginWithinMs), GuardLimits()) {}
  static TNatLimits NatLimits(int loginWithinMs) {
    TNatLimits l;
    l.loginWithinMs = loginWithinMs;
    l.tickMs = 20;
    return l;
  }
  static TLoginLimits GuardLimits() {
    TLoginLimits l;
    l.firstDelayMs = 100;
    l.maxDelayMs = 200;
    return l;
  }
  std::string LastReply(const RecordingLink& link) const { return link.sent.empty() ? "" : link.sent.back().bytes; }
};

// silent never speaks, guesser fails once and viewer logs in. Both of the first two must be ended
// within the 300 ms deadline, shown in the log as 0.3 seconds with the link's NatID.
TEST_F(GuardedSession, ALinkWithoutALoginIsEnded) {
  test::LogCapture log(home / "log.txt");
  RecordingLink silent, guesser, viewer;
  silent.NatID = "1@1";
  for (RecordingLink* link : {&silent, &guesser, &viewer}) sessions->LinkUp(*link);
  Send(guesser, BuildLogin("x", "wrong", "[1]"));
  Send(viewer, BuildLogin("anyone", "mon", "[1]"));
  ASSERT_TRUE(test::WaitFor([&] { return silent.ended && guesser.ended; }, 5000));
  EXPECT_EQ(viewer.ended, 0) << "a logged-in viewer keeps its link";
  EXPECT_TRUE(log.Text().contains(QStringLiteral("远程连接1@1在0.3秒内没有登录, 断开"))) << log.Text().toStdString();
  // After being ended, the guesser gets no answer to anything, not even the right password, and
  // gets no user.
  const size_t replies = guesser.sent.size();
  Send(guesser, BuildLogin("x", "mon", "[1]"));
  Send(guesser, "HELLO ");
  EXPECT_EQ(guesser.sent.size(), replies) << "a link on its way out is not answered";
  EXPECT_EQ(guesser.User, nullptr);

  // QUIT drops the viewer's login, so its link becomes subject to ending like one that never
  // logged in.
  Send(viewer, "QUIT");
  ASSERT_TRUE(test::WaitFor([&] { return viewer.ended == 1; }, 5000)) << "nobody logged in after QUIT";
  // A further 200 ms covers about ten 20 ms ticks, enough for a repeated end to show up in the
  // counts.
  test::WaitFor([] { return false; }, 200);
  EXPECT_EQ(silent.ended + guesser.ended + viewer.ended, 3) << "each link is ended once";
  // LinkEnded forgets the old link, and LinkUp starts a fresh deadline, so silent is not ended
  // again at once.
  sessions->LinkEnded(silent);
  sessions->LinkUp(silent);  // the next link of that channel starts its own time
  EXPECT_EQ(silent.ended, 1);
}

class GuessingSession : public GuardedSession {
 protected:
  // A 10 s login deadline keeps the guessing link alive while its answers are held back.
  GuessingSession() : GuardedSession(10'000) {}
};

// Wrong passwords on one link: the first few are answered at once, then each answer waits,
// then the peer's address is refused without a check (the right password too); another
// address with the right password gets in at once.
TEST_F(GuessingSession, GuessesWaitThenTheAddressIsRefused) {
  RecordingLink guesser, owner;
  guesser.peer = "10.0.0.5";
  owner.peer = "10.0.0.6";
  QElapsedTimer t;
  t.start();
  // With a 100 ms first delay capped at 200 ms, failures one to three are answered at once. The
  // fourth waits 100 ms and the fifth and sixth 200 ms each, 500 ms in all, checked below.
  for (int i = 0; i < 6; ++i) {
    const size_t before = guesser.sent.size();
    Send(guesser, BuildLogin("x", "guess" + std::to_string(i), "[1]"));
    EXPECT_EQ(guesser.sent.size(), before + (i < 3 ? 1 : 0)) << "only the first three are answered at once";
    // A login sent while the fourth check is waiting is refused at once without a check. So the
    // reply count grows by one now and by two once the delayed answer arrives.
    if (i == 3) {
      Send(guesser, BuildLogin("x", "mon", "[1]"));  // while the fourth waits
      EXPECT_EQ(guesser.sent.size(), before + 1);
      EXPECT_EQ(LastReply(guesser), "LOGIN ERROR") << "one login at a time: refused unchecked";
    }
    ASSERT_TRUE(test::WaitFor([&] { return guesser.sent.size() == before + (i == 3 ? 2 : 1); }, 5000)) << i;
    EXPECT_EQ(LastReply(guesser), "LOGIN ERROR");
  }
  // The six failures also put one block on the address, listed by the guard.
  EXPECT_GE(t.elapsed(), 100 + 200 + 200) << "the fourth to sixth checks waited";
  EXPECT_EQ(list.Guard().Blocks().size(), 1u);
  // While blocked, even the right password from that peer is refused. The same login from another
  // peer gets in.
  Send(guesser, BuildLogin("x", "mon", "[1]"));
  EXPECT_EQ(LastReply(guesser), "LOGIN ERROR");
  EXPECT_EQ(guesser.User, nullptr);
  Send(owner, BuildLogin("x", "mon", "[1]"));
  EXPECT_EQ(LastReply(owner), "LOGIN OK NOVIDEO");
}

// The adapter on a real library instance: event codes, data of frame types, guarded handlers.
TEST_F(Session, ChannelDispatchesEventsAndData) {
  test::TestApp();
  test::LogCapture log(home / "log.txt");
  TNatNet channel(QStringLiteral("127.77.77.77"));  // no hub there
  std::vector<std::string> seen;
  channel.FOnLogin = [&](const QString& id) { seen.push_back("login " + id.toStdString()); };
  channel.FOnDisConnected = [&](const QString& id) { seen.push_back("gone " + id.toStdString()); };
  int received = 0;
  channel.FOnReceive = [&](TNatNet&, const unsigned char*, int nLen, uint8_t nType) {
    ++received;
    if (nLen == 1) throw std::runtime_error("boom");
    seen.push_back("data " + std::to_string(nType));
  };
  // SendData refuses before the channel is logged in.
  EXPECT_FALSE(channel.SendData("x", 1, kTextType)) << "not logged in: the library is not asked";
  channel.Start();
  // Start must leave a library socket handle, and Stop sets it back to zero.
  ASSERT_NE(channel.m_nNatSocket, 0u);
  channel.Notify(nullptr, 0, NK_EVENT_LOGIN);
  EXPECT_TRUE(channel.Connected);
  const unsigned char one[] = {'x', 'y'};
  channel.Notify(one, 1, NK_EVENT_LOGIN);  // a message of type 1 is data, not an event; its handler throws
  channel.Notify(one, 2, 1);
  // Each disconnect event reaches the handler, so the same event twice gives two "gone" entries.
  // CONNECTED and LOGOUT call no handler, but LOGOUT clears Connected.
  channel.Notify(nullptr, 0, NK_EVENT_DISCONNECTED);
  channel.Notify(nullptr, 0, NK_EVENT_DISCONNECTED);
  channel.Notify(nullptr, 0, NK_EVENT_CONNECTED);
  channel.Notify(nullptr, 0, NK_EVENT_LOGOUT);
  EXPECT_FALSE(channel.Connected);
  EXPECT_EQ(received, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"login ", "data 1", "gone ", "gone "}));
  channel.Stop();
  EXPECT_EQ(channel.m_nNatSocket, 0u);
  // The thrown exception is caught and logged with its message, so Notify carries on with later
  // events.
  const QString text = log.Text();
  EXPECT_TRUE(text.contains(QStringLiteral("FOnReceive执行异常, boom")));
  EXPECT_TRUE(text.contains(QStringLiteral("直连")));
  EXPECT_TRUE(text.contains(QStringLiteral("S: 与服务器断开连接")));
}

// Noise: the hardest picture for JPEG, so sizes are far from the limits unless meant.
capture::Frame Picture(int w = 320, int h = 240) {
  // A fixed seed gives the same noise every run, so encoded sizes repeat between calls. The shift
  // keeps bits 8 to 15 of each draw.
  capture::Frame f;
  f.Resize(w, h);
  std::minstd_rand random(7);
  for (auto& b : f.bgr) b = static_cast<uint8_t>(random() >> 8);
  return f;
}

// Rate and maxFrameLen are read through lambdas on every frame, so a test can change them midway.
// Sends happen in events posted to ui, so nothing reaches a link until Deliver runs them.
class Frames : public Session {
 protected:
  Frames() {
    test::TestApp();
    TFrameSettings s;
    s.rate = [this] { return rate; };
    s.quality = [] { return 4; };
    s.maxFrameLen = [this] { return maxFrameLen; };
    sender = std::make_shared<TFrameSender>(shared, s, &ui);
  }
  void Deliver() { QCoreApplication::sendPostedEvents(&ui); }
  std::shared_ptr<TRemoteUsers> shared = std::make_shared<TRemoteUsers>(users, black, std::make_shared<SystemClock>());
  QObject ui;
  int rate = 1;
  int maxFrameLen = 64000;
  std::shared_ptr<TFrameSender> sender;
};

// a asks for camera 1, b for 1 and 2, and a TCP viewer for 3. Each NAT link gets only its own
// cameras, and the message type is the camera number.
TEST_F(Frames, EachNatViewerGetsOnlyItsCameras) {
  RecordingLink a, b;
  shared->NatLogin(a, {"a", "mon", "[1]"});
  shared->NatLogin(b, {"b", "mon", "[1][2]"});
  ASSERT_TRUE(shared->TcpLogin({"owner", "net", "[3]"}, "10.0.0.1", 1, 1));
  const capture::Frame f = Picture();
  for (int n : {1, 2, 3, 4}) sender->SendFrame(n, 1, 25, f);
  Deliver();
  ASSERT_EQ(a.sent.size(), 1u);
  EXPECT_EQ(a.sent[0].type, 1);
  ASSERT_EQ(b.sent.size(), 2u);
  EXPECT_EQ(b.sent[0].type, 1);
  EXPECT_EQ(b.sent[1].type, 2);
  EXPECT_EQ(a.sent[0].bytes, b.sent[0].bytes) << "one encoded buffer for every viewer";
  QImage image;
  ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(a.sent[0].bytes.data()),
                                 static_cast<int>(a.sent[0].bytes.size()), "JPEG"));
  EXPECT_EQ(image.size(), QSize(320, 240));
  // The encoded buffer carries a capture stamp that can be read back from the JPEG bytes.
  EXPECT_GT(ReadCaptureStamp(reinterpret_cast<const uint8_t*>(a.sent[0].bytes.data()), a.sent[0].bytes.size()), 0);
  // Encoding is counted per camera: camera 3 counts once for its TCP viewer, and camera 4 is never
  // encoded.
  EXPECT_EQ(sender->Encoded(3), 1) << "a camera only a TCP viewer asked for is still encoded";
  EXPECT_EQ(sender->Encoded(4), 0) << "nobody asked for camera 4";
}

// Rate 4 on a 30 fps source keeps frames 1 to 9 down to three. The dropped six are never encoded,
// so Encoded also reads 3.
TEST_F(Frames, PacingDropsFramesBeforeTheyAreEncoded) {
  RecordingLink a;
  shared->NatLogin(a, {"a", "mon", "[1]"});
  rate = 4;  // 10 fps of a 30 fps camera: every third frame
  const capture::Frame f = Picture();
  for (int64_t seq = 1; seq <= 9; ++seq) {
    sender->SendFrame(1, seq, 30, f);
    Deliver();
  }
  EXPECT_EQ(a.sent.size(), 3u);
  EXPECT_EQ(sender->Encoded(1), 3);
}

// Five frames arrive before any delivery, but only one waits for the link; the other four are
// counted as skipped, not queued. Once it is delivered, frame 6 goes through.
TEST_F(Frames, AFrameWaitingForTheLinkIsNeverQueuedBehind) {
  RecordingLink a;
  shared->NatLogin(a, {"a", "mon", "[1]"});
  const capture::Frame f = Picture();
  for (int64_t seq = 1; seq <= 5; ++seq) sender->SendFrame(1, seq, 25, f);
  Deliver();
  EXPECT_EQ(a.sent.size(), 1u);
  EXPECT_EQ(sender->Skipped(1), 4);
  sender->SendFrame(1, 6, 25, f);
  Deliver();
  EXPECT_EQ(a.sent.size(), 2u);
}

// A frame exactly as long as maxFrameLen is refused for each viewer and logged once per viewer,
// hence two log lines. One byte more lets it through.
TEST_F(Frames, MaxFrameLenEdge) {
  test::LogCapture log(home / "log.txt");
  RecordingLink a, b;
  shared->NatLogin(a, {"a", "mon", "[1]"});
  shared->NatLogin(b, {"b", "mon", "[1]"});
  const capture::Frame f = Picture();
  sender->SendFrame(1, 1, 25, f);
  Deliver();
  ASSERT_EQ(a.sent.size(), 1u);
  const int size = static_cast<int>(a.sent[0].bytes.size());
  maxFrameLen = size;  // exactly the limit: not sent
  sender->SendFrame(1, 2, 25, f);
  Deliver();
  EXPECT_EQ(a.sent.size(), 1u);
  EXPECT_EQ(b.sent.size(), 1u);
  EXPECT_EQ(log.Text().count(QStringLiteral("帧长度错误: FStream[Idx].Size=%1").arg(size)), 2);
  // a refuses to send, so its attempt is logged as a failure while b still receives the frame.
  maxFrameLen = size + 1;
  a.accept = false;
  sender->SendFrame(1, 3, 25, f);
  Deliver();
  EXPECT_EQ(a.sent.size(), 2u);
  EXPECT_EQ(b.sent.size(), 2u);
  EXPECT_TRUE(log.Text().contains(QStringLiteral("帧数据发送失败: FStream[Idx].Size=%1").arg(size)));
  EXPECT_EQ(log.Text().count(QStringLiteral("SENDDATA")), 6);
  // Above what the library's stream can carry, whatever "MaxFrameLen" says.
  maxFrameLen = 1'000'000;
  const capture::Frame big = Picture(1920, 1080);  // noise: far above 64,996 bytes as JPEG
  sender->SendFrame(1, 4, 25, big);
  Deliver();
  // The full-HD noise frame is not sent even though maxFrameLen allows it.
  EXPECT_EQ(a.sent.size(), 2u);
}

}  // namespace
}  // namespace vigil::remote
