// libzellnet.so through its nine exports against a vigil-hub process on loopback. The hub
// listens on a random 127.x.y.z address so parallel runs never share port 9601.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TempHome.h"
#include "zellnet.h"

namespace {

constexpr const char* kSerial = "0123456789abcdef";

// Runs the event loop until `done` holds; false after `timeout_ms`.
bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  // Each pass waits at most 50 ms for events, so `done` and the deadline are checked at least that
  // often; queued signals, such as the hub's stderr reads below, are delivered only while this
  // loop runs.
  QDeadlineTimer deadline(timeout_ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// Runs vigil-hub as a child process on a random loopback address, with up to five tries; the hub
// counts as ready once its stderr contains "listening".
class Hub {
 public:
  Hub() {
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
      auto* r = QRandomGenerator::global();
      address_ = "127." + std::to_string(r->bounded(1, 255)) + "." + std::to_string(r->bounded(0, 256)) +
                 "." + std::to_string(r->bounded(2, 255));
      // Each try replaces the previous QProcess, and its stderr connection is dropped with it.
      process_ = std::make_unique<QProcess>();
      process_->setProcessChannelMode(QProcess::SeparateChannels);
      // All stderr is appended to `log_`, which `Has` and the tests search; the lambda captures
      // `this`, so the Hub must stay where it was built.
      QObject::connect(process_.get(), &QProcess::readyReadStandardError, [this] {
        log_ += process_->readAllStandardError().toStdString();
      });
      process_->start(QStringLiteral(VIGIL_HUB_PATH),
                      {"--listen", QString::fromStdString(address_), "--expire-after", "60", "--http-port", "0"});
      // The wait also ends if the process exits, for example when it cannot listen; `ready_` then
      // stays false and the next try picks another address.
      ready_ = WaitFor([&] { return Has("listening") || process_->state() == QProcess::NotRunning; }, 10000) &&
               Has("listening");
    }
  }
  ~Hub() { Stop(); }
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  bool Has(const std::string& text) const { return log_.find(text) != std::string::npos; }
  const std::string& log() const { return log_; }
  // Returns the exit code only after a normal exit, or -1 when the process never started or did
  // not exit normally; the stderr read after the wait lets tests find the hub's last lines, such
  // as "stopped".
  int Stop() {
    if (!process_ || process_->state() == QProcess::NotRunning) return process_ ? process_->exitCode() : -1;
    ::kill(static_cast<pid_t>(process_->processId()), SIGTERM);
    WaitFor([&] { return process_->state() == QProcess::NotRunning; }, 10000);
    log_ += process_->readAllStandardError().toStdString();
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
  }

 private:
  std::unique_ptr<QProcess> process_;
  std::string address_;
  std::string log_;
  bool ready_ = false;
};

struct Client {
  std::vector<int> events;
  NKHANDLE handle = nullptr;
  bool destroyOnLogin = false;
  // Calls with a buffer carry data and are ignored; only event codes are recorded. Clearing
  // `handle` after destroying it inside the callback lets a test see that this happened.
  static void Callback(const unsigned char* pBuf, int, unsigned char nType, uintptr_t user) {
    auto* c = reinterpret_cast<Client*>(user);
    if (pBuf) return;
    c->events.push_back(nType);
    if (c->destroyOnLogin && nType == NK_EVENT_LOGIN) {
      NKDestory(c->handle);
      c->handle = nullptr;
    }
  }
  bool Has(int code) const { return std::find(events.begin(), events.end(), code) != events.end(); }
};

class ZellnetLoopback : public testing::Test {
 protected:
  // The argc/argv storage is static because QCoreApplication keeps references to them; the
  // application object is created only once and is then reused by every test.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_zellnet_loopback";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
  }
  // Deletes objects queued for deferred deletion before the next test starts.
  void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  static std::string Text(NKHANDLE h, int type) {
    const char* s = NKGetStatus(h, type);
    // A null status becomes "(null)", so missing values still compare as strings.
    return s ? s : "(null)";
  }
  static inline QCoreApplication* app_ = nullptr;
};

TEST_F(ZellnetLoopback, LoginKeepAliveAndLogoutWhenTheHubStops) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  Client c;
  c.handle = NKCreate(&Client::Callback, reinterpret_cast<uintptr_t>(&c));
  ASSERT_NE(c.handle, nullptr);
  ASSERT_EQ(NKLogin(c.handle, hub.address().c_str(), kSerial), 1);
  ASSERT_TRUE(WaitFor([&] { return c.Has(NK_EVENT_LOGIN); }, 5000));
  const std::string id = Text(c.handle, NK_STATUS_ID);
  ASSERT_NE(id.find('@'), std::string::npos);
  EXPECT_TRUE(hub.Has("login " + id + " from 127.0.0.1:")) << hub.log();
  EXPECT_EQ(Text(c.handle, NK_STATUS_TEXT), vigil::test::Gbk("登陆成功"));

  // Past the first keep-alive: still logged in, the hub has not dropped the client.
  WaitFor([] { return false; }, 12500);
  EXPECT_EQ(c.events, std::vector<int>{NK_EVENT_LOGIN});
  EXPECT_FALSE(hub.Has("logout")) << hub.log();

  EXPECT_EQ(hub.Stop(), 0);
  EXPECT_TRUE(hub.Has("stopped")) << hub.log();
  ASSERT_TRUE(WaitFor([&] { return c.Has(NK_EVENT_LOGOUT); }, 30000));
  EXPECT_EQ(Text(c.handle, NK_STATUS_TEXT), vigil::test::Gbk("不在线"));
  EXPECT_EQ(Text(c.handle, NK_STATUS_ONLINE), vigil::test::Gbk("离线"));
  NKDestory(c.handle);
}

TEST_F(ZellnetLoopback, DestroyFromInsideTheCallback) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  Client c;
  c.destroyOnLogin = true;
  c.handle = NKCreate(&Client::Callback, reinterpret_cast<uintptr_t>(&c));
  ASSERT_EQ(NKLogin(c.handle, hub.address().c_str(), kSerial), 1);
  ASSERT_TRUE(WaitFor([&] { return c.handle == nullptr; }, 5000));
  EXPECT_TRUE(WaitFor([&] { return hub.Has("logged out"); }, 5000)) << hub.log();
  EXPECT_EQ(c.events, std::vector<int>{NK_EVENT_LOGIN});
}

TEST_F(ZellnetLoopback, InstancesLiveAndDieInAnyOrder) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  Client a, b;
  a.handle = NKCreate(&Client::Callback, reinterpret_cast<uintptr_t>(&a));
  b.handle = NKCreate(&Client::Callback, reinterpret_cast<uintptr_t>(&b));
  // A null callback with a zero user value must still create and destroy cleanly.
  NKDestory(NKCreate(nullptr, 0));  // never logged in
  ASSERT_EQ(NKLogin(a.handle, hub.address().c_str(), kSerial), 1);
  ASSERT_EQ(NKLogin(b.handle, hub.address().c_str(), kSerial), 1);
  ASSERT_TRUE(WaitFor([&] { return a.Has(NK_EVENT_LOGIN) && b.Has(NK_EVENT_LOGIN); }, 5000));
  EXPECT_NE(Text(a.handle, NK_STATUS_ID), Text(b.handle, NK_STATUS_ID));
  NKDestory(a.handle);
  NKHANDLE pending = NKCreate(nullptr, 0);
  ASSERT_EQ(NKLogin(pending, hub.address().c_str(), kSerial), 1);
  NKDestory(pending);  // destroyed with its request in flight; a late answer finds nothing
  NKDestory(b.handle);
  ASSERT_TRUE(WaitFor([&] {
    size_t n = 0;
    // `++at` moves past each match so it is not counted twice; two matches are needed, one for A
    // and one for B.
    for (size_t at = 0; (at = hub.log().find("logged out", at)) != std::string::npos; ++at) ++n;
    return n >= 2;
  }, 5000)) << hub.log();
  // Keeps the loop running briefly so a late answer for `pending` can arrive after it was
  // destroyed.
  WaitFor([] { return false; }, 200);
}

}  // namespace
