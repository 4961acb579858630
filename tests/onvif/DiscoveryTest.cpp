// WS-Discovery against simulated cameras and a hostile neighbour. The probe goes to a test
// address on loopback here; MulticastDiscovery runs the real multicast probe inside a network
// namespace that tests/onvif/netns_discovery.py builds.
#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QUdpSocket>

#include "OnvifCamera.h"
#include "QtTestApp.h"
#include "platform/onvif/OnvifClient.h"
#include "platform/onvif/WsDiscovery.h"

namespace vigil::onvif {
namespace {

using test::OnvifCamera;

OnvifCamera::Options Camera(const std::string& maker, const std::string& hostile = {}) {
  OnvifCamera::Options o;
  o.main = "rtsp://127.0.0.1:8554/main";
  o.maker = maker;
  o.hostile = hostile;
  return o;
}

// Searches at one camera's probe port until the window closes.
std::vector<DiscoveredCamera> Search(quint16 port, int window_ms = 1500) {
  WsDiscovery discovery;
  discovery.SetTarget(QHostAddress::LocalHost, port);
  bool finished = false;
  QObject::connect(&discovery, &WsDiscovery::Finished, [&] { finished = true; });
  EXPECT_TRUE(discovery.Start(window_ms));
  EXPECT_TRUE(test::WaitFor([&] { return finished; }, window_ms + 5000));
  return discovery.Cameras();
}

TEST(Discovery, EachCameraOnceWithMakerModelAndAddress) {
  test::TestApp();
  OnvifCamera camera(Camera("Acme Vision"));
  // Two probes, each answered twice: one camera.
  const auto found = Search(static_cast<quint16>(camera.discoveryPort()));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].match.maker, QStringLiteral("Acme Vision"));
  EXPECT_EQ(found[0].match.model, QStringLiteral("SC-2000"));
  EXPECT_EQ(found[0].sender, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(found[0].deviceAddress, camera.DeviceAddress());
  EXPECT_GE(camera.Calls().filter(QStringLiteral("PROBE")).size(), 2);
}

TEST(Discovery, AnswersThatPointElsewhereOrAnswerAnotherProbe) {
  test::TestApp();
  {
    // The device address names another host than the one that answered: listed, but with
    // no address to call.
    OnvifCamera camera(Camera("Foreign", "foreign"));
    const auto found = Search(static_cast<quint16>(camera.discoveryPort()));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].match.xaddrs.front(), QStringLiteral("http://192.0.2.1:%1/onvif/device_service").arg(camera.httpPort()));
    EXPECT_TRUE(found[0].deviceAddress.isEmpty());
  }
  {
    OnvifCamera camera(Camera("Stale", "stale"));
    EXPECT_TRUE(Search(static_cast<quint16>(camera.discoveryPort())).empty());
  }
}

TEST(Discovery, AFloodOfAnswersIsBounded) {
  test::TestApp();
  // The neighbour hears the probe and answers it with thousands of cameras and huge datagrams.
  QUdpSocket attacker;
  ASSERT_TRUE(attacker.bind(QHostAddress::LocalHost, 0));
  int sent = 0;
  QObject::connect(&attacker, &QUdpSocket::readyRead, [&] {
    while (attacker.hasPendingDatagrams()) {
      const QNetworkDatagram probe = attacker.receiveDatagram();
      const QString id = QRegularExpression(QStringLiteral("<a:MessageID>([^<]+)<"))
                             .match(QString::fromUtf8(probe.data())).captured(1);
      if (sent > 0 || id.isEmpty()) continue;
      attacker.writeDatagram(QByteArray(60'000, '<'), probe.senderAddress(), probe.senderPort());
      for (int i = 0; i < 1500; ++i, ++sent) {
        const QByteArray answer =
            "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header><a:RelatesTo "
            "xmlns:a=\"x\">" + id.toUtf8() + "</a:RelatesTo></s:Header><s:Body><d:ProbeMatches xmlns:d=\"y\">"
            "<d:ProbeMatch><a:EndpointReference xmlns:a=\"x\"><a:Address>urn:uuid:" + QByteArray::number(i) +
            "</a:Address></a:EndpointReference><d:XAddrs>http://127.0.0.1:1/" + QByteArray::number(i) +
            "</d:XAddrs></d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>";
        attacker.writeDatagram(answer, probe.senderAddress(), probe.senderPort());
      }
    }
  });
  const auto found = Search(attacker.localPort(), 2000);
  EXPECT_GT(sent, 0);
  EXPECT_LE(found.size(), WsDiscovery::kMaxCameras);
  EXPECT_GE(found.size(), WsDiscovery::kMaxCameras / 2);  // loopback loses few of them
}

// Inside the namespace of netns_discovery.py: the camera at VIGIL_NETNS_CAMERA on the other
// end of a veth pair, reached by the multicast probe and then by the SOAP calls.
TEST(MulticastDiscovery, FindsTheCameraBehindARealInterface) {
  const QString address = qEnvironmentVariable("VIGIL_NETNS_CAMERA");
  if (address.isEmpty()) GTEST_SKIP() << "runs inside the namespace of tests/onvif/netns_discovery.py";
  test::TestApp();
  WsDiscovery discovery;
  bool finished = false;
  QObject::connect(&discovery, &WsDiscovery::Finished, [&] { finished = true; });
  ASSERT_TRUE(discovery.Start(2500));
  ASSERT_TRUE(test::WaitFor([&] { return finished; }, 8000));
  ASSERT_EQ(discovery.Cameras().size(), 1u);
  const DiscoveredCamera& c = discovery.Cameras().front();
  EXPECT_EQ(c.sender, address);
  ASSERT_FALSE(c.deviceAddress.isEmpty());
  HttpLimits limits;
  limits.totalTimeoutMs = 5000;
  const CameraStreams s = QueryCamera(c.deviceAddress, "admin", "cam-secret", limits);
  EXPECT_EQ(s.mainUri, qEnvironmentVariable("VIGIL_NETNS_MAIN"));
}

}  // namespace
}  // namespace vigil::onvif
