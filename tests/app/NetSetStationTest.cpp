// The remote connection dialog against a running station: vigil-hub as the traversal server,
// the spyne account service, and two viewers of viewer/ (one over TCP, one over a NAT
// channel) logged in. The toolbar button opens the dialog; both viewers are listed; forcing
// the NAT viewer off ends its link (the channel takes the next viewer); a black-listed name
// is refused at its next login.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "AppTestSupport.h"
#include "HubProcess.h"
#include "RemoteFixtures.h"
#include "TempHome.h"
#include "app/MainForm.h"
#include "app/RemoteFacet.h"
#include "remote/NetSetDialog.h"
#include "remote/Network.h"
#include "remote/SessionServer.h"
#include "viewer/HeadlessViewer.h"

namespace vigil {
namespace {

using Hub = test::HubProcess;

// One viewer client and what it ended with.
struct Viewer {
  std::unique_ptr<viewer::TViewerClient> client;
  bool finished = false;
  viewer::TOutcome outcome = viewer::TOutcome::Failed;
  QString message;
};

std::unique_ptr<Viewer> StartViewer(std::unique_ptr<viewer::TViewerClient> client) {
  auto v = std::make_unique<Viewer>();
  v->client = std::move(client);
  v->client->say = [](const QString&) {};
  Viewer* raw = v.get();
  QObject::connect(v->client.get(), &viewer::TViewerClient::finished, v->client.get(),
                   [raw](viewer::TOutcome outcome, const QString& message) {
                     raw->finished = true;
                     raw->outcome = outcome;
                     raw->message = message;
                   });
  v->client->Start();
  return v;
}

class NetSetStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TestApp();
    ASSERT_TRUE(hub_.started) << "vigil-hub did not start";
    test::WriteConfig(home_.path(), [](TOption&) {});
    NetOption = TNetOption{};
    UserList.clear();
    BlackUserList.clear();
    LoadNetOptions(NetOption, UserList, BlackUserList, home_.path() / "missing.ini");
    NetOption.NatIP = hub_.address;
    NetOption.WebServiceUrl = spyne_.Url();
    NetOption.MaxSession = 1;
    UserList.push_back(std::make_unique<TUserInfo>(TUserInfo{QStringLiteral("station"), "net-pw", "mon-pw"}));
    SaveNetOptions(NetOption, UserList, BlackUserList, home_.path() / "config.ini");
    UserList.clear();
    TStartOptions options;
    options.RemotePort = 0;  // any free port
    form_ = std::make_unique<TfrmMain>(options, [](TfrmMain& m) {
      TFacetList list;
      list.push_back(std::make_unique<TRemoteFacet>(m));
      return list;
    });
    remote_ = TRemoteFacet::Of(*form_);
    ASSERT_NE(remote_, nullptr);
    // The channel logs in to the hub.
    ASSERT_TRUE(test::WaitFor([this] { return !NatId().isEmpty(); }, 20'000)) << "the NAT channel never logged in";
    form_->btnStartClick();
    ASSERT_TRUE(remote_->Server() && remote_->Server()->Listening());
  }
  void TearDown() override {
    form_.reset();
    UserList.clear();
    BlackUserList.clear();
  }
  QString NatId() const {
    auto& channels = remote_->Network().NatChannels;
    if (!channels || channels->empty() || !channels->front()->Connected) return {};
    return channels->front()->NatID;
  }
  std::unique_ptr<Viewer> Tcp(const QString& user) {
    viewer::TViewerOptions o;
    o.tcpHost = QStringLiteral("127.0.0.1");
    o.tcpPort = remote_->Server()->Port();
    o.user = user;
    o.password = QStringLiteral("net-pw");
    o.cameras = {1};
    o.seconds = 600;
    return StartViewer(viewer::MakeTcpClient(o));
  }
  std::unique_ptr<Viewer> Nat(const QString& user) {
    viewer::TViewerOptions o;
    o.natId = NatId();
    o.hub = hub_.address;
    o.user = user;
    o.password = QStringLiteral("mon-pw");
    o.cameras = {1};
    o.seconds = 600;
    return StartViewer(viewer::MakeNatClient(o));
  }

  Hub hub_;
  test::TempHome home_;
  test::SpyneService spyne_{home_.path()};
  std::unique_ptr<TfrmMain> form_;
  TRemoteFacet* remote_ = nullptr;
};

QTreeWidgetItem* Row(QTreeWidget* view, const QString& user) {
  for (int i = 0; i < view->topLevelItemCount(); ++i)
    if (view->topLevelItem(i)->text(0) == user) return view->topLevelItem(i);
  return nullptr;
}

TEST_F(NetSetStationTest, BothViewersListedNatForcedOffBlackListedNameRefused) {
  auto tcp = Tcp(QStringLiteral("station"));
  auto nat = Nat(QStringLiteral("远方"));
  // Logged in: each has its answer.
  ASSERT_TRUE(test::WaitFor([&] { return !tcp->client->reply.isNull() && !nat->client->reply.isNull(); }, 30'000))
      << "tcp: " << tcp->message.toStdString() << " nat: " << nat->message.toStdString();
  EXPECT_EQ(tcp->client->reply, "LOGIN OK");
  EXPECT_EQ(nat->client->reply, "LOGIN OK");
  ASSERT_EQ(remote_->Users().OnlineCount(), 2u);

  bool inspected = false;
  test::ModalAnswerer answers;
  answers.Expect([&](QWidget* w) {
    auto* d = qobject_cast<remote::TfrmNetSet*>(w);
    ASSERT_NE(d, nullptr);
    d->findChild<QToolButton*>(QStringLiteral("btnLinkInfo"))->click();
    QTreeWidget* list = d->lvUserOnLine;
    ASSERT_EQ(list->topLevelItemCount(), 2);
    QTreeWidgetItem* tcpRow = Row(list, QStringLiteral("station"));
    QTreeWidgetItem* natRow = Row(list, QStringLiteral("远方"));
    ASSERT_TRUE(tcpRow && natRow);
    EXPECT_EQ(tcpRow->text(1), "127.0.0.1");
    EXPECT_NE(tcpRow->text(2), "0");
    EXPECT_EQ(natRow->text(1), "") << "a NAT viewer has no address";
    EXPECT_EQ(natRow->text(2), "0");

    // Forcing the NAT viewer off ends its link: the viewer hears of it.
    list->setCurrentItem(natRow);
    d->btnForceDisconnect->click();
    EXPECT_TRUE(test::WaitFor([&] { return nat->finished; }, 20'000)) << "the NAT link did not end";
    EXPECT_EQ(nat->message, QStringLiteral("the station ended the link"));
    EXPECT_EQ(list->topLevelItemCount(), 1);
    // The channel is still logged in and takes the next viewer, who shows up in the list.
    auto next = Nat(QStringLiteral("后来者"));
    EXPECT_TRUE(test::WaitFor([&] { return Row(list, QStringLiteral("后来者")) != nullptr; }, 20'000))
        << next->message.toStdString();

    // Black-listing the TCP viewer closes its connection and bars its name.
    list->setCurrentItem(Row(list, QStringLiteral("station")));
    d->btnAddToBlack->click();
    EXPECT_TRUE(test::WaitFor([&] { return remote_->Server()->ConnectionCount() == 0; }, 10'000));
    ASSERT_EQ(d->lvBlack->topLevelItemCount(), 1);
    EXPECT_EQ(d->lvBlack->topLevelItem(0)->text(0), "station");
    auto again = Tcp(QStringLiteral("station"));
    EXPECT_TRUE(test::WaitFor([&] { return !again->client->reply.isNull(); }, 10'000));
    EXPECT_EQ(again->client->reply, "LOGIN ERROR");
    inspected = true;
    d->reject();
  });
  form_->btnNetSet->click();
  EXPECT_TRUE(answers.AllAnswered());
  EXPECT_TRUE(inspected);
  EXPECT_EQ(answers.Unexpected(), 0);
  // The black list was saved.
  TNetOption net;
  TUserList users;
  TBlackUserList black;
  LoadNetOptions(net, users, black, home_.path() / "config.ini");
  ASSERT_EQ(black.size(), 1u);
  EXPECT_EQ(black[0]->User, "station");
}

// What the dialog applies reaches the running station through its notification: a rate at
// once without touching the network part, a new account or channel count by restarting it.
TEST_F(NetSetStationTest, AppliedSettingsReachTheRunningStation) {
  size_t logins = spyne_.CallsOf(QStringLiteral("ClientLogin")).size();
  const struct {
    const char* page;
    std::function<void(remote::TfrmNetSet&)> edit;
    size_t channels;
    bool restarted;
  } steps[] = {
      {"btnParam", [](remote::TfrmNetSet& d) { d.rbRate[0]->click(); }, 1, false},
      {"btnUser", [](remote::TfrmNetSet& d) { d.edtMaxSession->setText(QStringLiteral("2")); }, 2, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.page);
    test::ModalAnswerer answers;
    answers.Expect([&](QWidget* w) {
      auto* d = qobject_cast<remote::TfrmNetSet*>(w);
      ASSERT_NE(d, nullptr);
      d->findChild<QToolButton*>(QString::fromLatin1(step.page))->click();
      step.edit(*d);
      d->btnApply->click();
      d->reject();
    });
    form_->RunCommand(TCommand::NetSettings);
    EXPECT_TRUE(answers.AllAnswered());
    QCoreApplication::sendPostedEvents(form_.get());
    auto& channels = remote_->Network().NatChannels;
    ASSERT_TRUE(test::WaitFor([&] { return channels && channels->size() == step.channels; }, 10'000));
    // A restart logs the account in again.
    remote_->Network().WaitForService();
    const size_t now = spyne_.CallsOf(QStringLiteral("ClientLogin")).size();
    EXPECT_EQ(now, logins + (step.restarted ? 1 : 0));
    logins = now;
  }
  EXPECT_EQ(NetOption.Rate, 1);
}

}  // namespace
}  // namespace vigil
