// The station's network part with vigil-hub as its account service and traversal server,
// next to the same run against the independent spyne service: the station makes the same
// calls with the same outcome, its channels' IDs reach the hub and viewers can take them,
// and the hub keeps the account's state.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <cstdlib>

#include "QtTestApp.h"
#include "RemoteFixtures.h"
#include "TempHome.h"
#include "remote/ClientService.h"
#include "remote/Network.h"

namespace vigil::remote {
namespace {

constexpr const char* kHubAddress = "127.55.0.1";  // its own traversal address: port 9601 is fixed

int FreeTcpPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

QString HubProgram() {
  const char* build = std::getenv("VIGIL_BUILD_DIR");
  return QString::fromLocal8Bit(build ? build : ".") + "/vigil-hub";
}

// vigil-hub with one account "station"/"net-pw" (user 1) and two advertisements.
class Hub {
 public:
  explicit Hub(const std::filesystem::path& folder) : db_(QString::fromStdString((folder / "hub.sqlite").string())) {
    std::filesystem::create_directories(folder);
    test::WriteFile(folder / "ads.txt", "火热招租|http://ads.example/1\nsecond|http://two\n");
    EXPECT_EQ(QProcess::execute(HubProgram(), {"--db", db_, "account", "add", "station", "--password", "net-pw"}), 0);
    port_ = FreeTcpPort();
    process_.start(HubProgram(), {"--db", db_, "--listen", kHubAddress, "--http-listen", "127.0.0.1", "--http-port",
                                  QString::number(port_), "--ads",
                                  QString::fromStdString((folder / "ads.txt").string())});
    EXPECT_TRUE(test::WaitFor([&] {
      process_.waitForReadyRead(50);
      log_ += QString::fromUtf8(process_.readAllStandardError());
      return log_.contains("account service listening");
    }, 20000)) << log_.toStdString();
  }
  ~Hub() {
    process_.terminate();
    process_.waitForFinished(10000);
  }
  QString Url() const { return QStringLiteral("http://127.0.0.1:%1/WebService/ClientService.asmx").arg(port_); }
  // What a viewer gets from GetNatID for user 1, through the station's own SOAP code.
  QString GetNatID() const {
    const QByteArray body = QByteArray::fromStdString(BuildEnvelope("GetNatID", {{"UserID", "1"}}));
    const HttpAnswer a = HttpRequest(Url(), {"Content-Type: text/xml; charset=utf-8",
                                             "SOAPAction: \"http://tempuri.org/GetNatID\""}, &body, HttpLimits{});
    const auto texts = ParseAnswer("GetNatID", std::string_view(a.body.constData(), static_cast<size_t>(a.body.size())));
    return texts.empty() ? QString() : texts.front();
  }
  QString Accounts() const {
    QProcess list;
    list.start(HubProgram(), {"--db", db_, "account", "list"});
    list.waitForFinished(30000);
    return QString::fromUtf8(list.readAllStandardOutput());
  }

 private:
  QString db_;
  int port_ = 0;
  QProcess process_;
  QString log_;
};

struct StationCalls {
  QStringList calls;  // "operation ok" in the order the station finished them
  QStringList ids;    // the channels' NAT IDs
  QString viewerId;   // GetNatID while the station ran (hub run only)
};

// Starts the station's network part against `url` with two channels at the hub's traversal
// server, waits until both IDs are registered, then stops it.
StationCalls StationRun(const QString& url, const std::function<QString()>& whileUp = {}) {
  test::TestApp();
  NetOption = TNetOption{};
  NetOption.MaxSession = 2;
  NetOption.NatIP = QString::fromLatin1(kHubAddress);
  NetOption.WebServiceUrl = url;
  NetOption.NetCheckTime = 20;
  UserList.clear();
  UserList.push_back(std::make_unique<TUserInfo>(TUserInfo{"station", "net-pw", "mon"}));
  TBlackUserList black;
  auto users = std::make_shared<TRemoteUsers>(UserList, black, std::make_shared<SystemClock>());
  StationCalls run;
  {
    TNetwork network(users, std::make_shared<SystemClock>(), TNetworkHooks{}, HttpLimits{});
    QObject::connect(&network, &TNetwork::ServiceCallDone,
                     [&](const QString& op, bool ok) { run.calls << op + (ok ? " ok" : " failed"); });
    QObject::connect(&network, &TNetwork::ChannelLoggedIn, [&](const QString& id) { run.ids << id; });
    bool loggedIn = false;
    QObject::connect(&network, &TNetwork::LoginFinished, [&](bool ok) { loggedIn = ok; });
    network.InitNetData();
    network.InitNetWork();
    EXPECT_TRUE(test::WaitFor([&] { return run.calls.count("AddNatID ok") + run.calls.count("AddNatID failed") == 2; },
                              20000))
        << run.calls.join(", ").toStdString();
    EXPECT_TRUE(loggedIn);
    if (whileUp) run.viewerId = whileUp();
    network.FiniNetWork();
    network.WaitForService();
  }
  UserList.clear();
  return run;
}

TEST(StationAgainstHub, SameCallsAsAgainstSpyneAndTheHubKeepsTheState) {
  test::TempHome home;
  Hub hub(home / "hub");
  test::SpyneService spyne(home.path(), R"({"station": {"password": "net-pw", "id": 1}})");
  spyne.Control({{"ads", QJsonArray{QStringLiteral("火热招租|http://ads.example/1"), "second|http://two"}}});

  const StationCalls viaSpyne = StationRun(spyne.Url());
  QStringList spyneOps;
  for (const auto& call : spyne.Calls()) spyneOps << call.toObject()["op"].toString();
  spyneOps.removeAll("GetADs");  // fetched beside the login, in either order
  EXPECT_EQ(spyneOps, (QStringList{"ClientLogin", "ClearALLNatID", "AddNatID", "AddNatID", "ClientClosed",
                                   "ClearALLNatID"}));

  const StationCalls viaHub = StationRun(hub.Url(), [&] { return hub.GetNatID(); });
  EXPECT_EQ(viaHub.calls, viaSpyne.calls);
  EXPECT_FALSE(viaHub.calls.join(",").contains("failed")) << viaHub.calls.join(", ").toStdString();
  ASSERT_EQ(viaHub.ids.size(), 2);
  EXPECT_TRUE(viaHub.ids.contains(viaHub.viewerId)) << viaHub.viewerId.toStdString();
  // After the stop: the IDs are cleared and the account is off line.
  EXPECT_EQ(hub.GetNatID(), QString());
  EXPECT_TRUE(hub.Accounts().contains(QRegularExpression(R"(\n1\s+station\s+1\s+0\s)"))) << hub.Accounts().toStdString();
}

}  // namespace
}  // namespace vigil::remote
