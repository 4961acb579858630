// The client against the camera simulator (tests/support/onvif_camera.py, written apart from
// our code): the calls, the digest and the camera's clock agree with it, and a camera that
// refuses us or misbehaves gives the right error within its time limits.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>

#include "OnvifCamera.h"
#include "TempHome.h"
#include "platform/onvif/OnvifClient.h"

namespace vigil::onvif {
namespace {

using test::OnvifCamera;

HttpLimits Quick() {
  HttpLimits limits;
  limits.connectTimeoutMs = 2000;
  limits.totalTimeoutMs = 6000;
  limits.maxAnswerBytes = kMaxAnswerBytes;
  return limits;
}

OnvifCamera::Options Camera(const std::string& hostile = {}) {
  OnvifCamera::Options o;
  o.main = "rtsp://127.0.0.1:8554/main";
  o.sub = "rtsp://127.0.0.1:8554/sub";
  o.hostile = hostile;
  o.discovery = "off";
  return o;
}

TEST(OnvifClient, FindsTheStreamsOfACameraWhoseClockIsOff) {
  OnvifCamera::Options o = Camera();
  o.clockOffsetS = -3600;  // an hour behind: a token with our own time would be refused
  o.maker = "海康 Sim";
  OnvifCamera camera(o);
  const CameraStreams s = QueryCamera(camera.DeviceAddress(), "admin", "cam-secret", Quick());
  EXPECT_EQ(s.device.maker, QStringLiteral("海康 Sim"));
  EXPECT_EQ(s.device.model, QStringLiteral("SC-2000"));
  EXPECT_NEAR(static_cast<double>(s.clockOffsetMs), -3600'000.0, 3000.0);
  EXPECT_EQ(s.main.token, QStringLiteral("Profile_1"));
  EXPECT_EQ(s.main.width, 1920);
  EXPECT_EQ(s.mainUri, QStringLiteral("rtsp://127.0.0.1:8554/main"));
  EXPECT_EQ(s.sub.token, QStringLiteral("Profile_3"));  // the smallest, not the second
  EXPECT_EQ(s.sub.height, 360);
  EXPECT_EQ(s.subUri, QStringLiteral("rtsp://127.0.0.1:8554/sub"));
  const QStringList calls = camera.Calls();
  EXPECT_FALSE(calls.join(QLatin1Char('\n')).contains(QLatin1String("denied"))) << calls.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(calls.contains(QStringLiteral("CALL GetStreamUri ok")));
}

TEST(OnvifClient, RefusedPasswordsAreSaidAsSuch) {
  OnvifCamera camera(Camera());
  struct Case {
    const char* user;
    const char* password;
  } cases[] = {{"admin", "wrong"}, {"root", "cam-secret"}, {"", ""}};
  for (const Case& c : cases) {
    try {
      QueryCamera(camera.DeviceAddress(), c.user, c.password, Quick());
      ADD_FAILURE() << c.user << "/" << c.password << " was let in";
    } catch (const OnvifError& e) {
      EXPECT_EQ(e.kind(), OnvifError::Kind::NotAuthorized) << c.user << ": " << e.what();
    }
  }
}

TEST(OnvifClient, HostileCamerasGiveErrorsInTime) {
  struct Case {
    const char* hostile;
    OnvifError::Kind kind;
  } cases[] = {
      {"oversized", OnvifError::Kind::BadAnswer},
      {"malformed", OnvifError::Kind::BadAnswer},
      {"entities", OnvifError::Kind::BadAnswer},
      {"garbage", OnvifError::Kind::BadAnswer},
  };
  for (const Case& c : cases) {
    OnvifCamera camera(Camera(c.hostile));
    QElapsedTimer clock;
    clock.start();
    try {
      QueryCamera(camera.DeviceAddress(), "admin", "cam-secret", Quick());
      ADD_FAILURE() << c.hostile << " gave streams";
    } catch (const OnvifError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.hostile << ": " << e.what();
    }
    EXPECT_LT(clock.elapsed(), 10'000) << c.hostile;
  }
}

TEST(OnvifClient, NoCameraThere) {
  // A port with nothing behind it, and one that takes the connection and never answers.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  const int closed = [] {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
  }();
  HttpLimits limits = Quick();
  limits.totalTimeoutMs = 1500;
  for (int port : {closed, static_cast<int>(silent.serverPort())}) {
    QElapsedTimer clock;
    clock.start();
    try {
      QueryCamera(QStringLiteral("http://127.0.0.1:%1/onvif/device_service").arg(port), "admin", "x", limits);
      ADD_FAILURE() << port;
    } catch (const OnvifError& e) {
      EXPECT_EQ(e.kind(), OnvifError::Kind::Unreachable) << e.what();
    }
    EXPECT_LT(clock.elapsed(), 5000);
  }
}

}  // namespace
}  // namespace vigil::onvif
