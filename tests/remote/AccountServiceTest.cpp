// The account service client: the ClientLogin decoding table, envelopes and answers, and every
// operation against an independent SOAP service written with spyne.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "RemoteFixtures.h"
#include "TempHome.h"
#include "remote/AccountLogin.h"
#include "remote/ClientService.h"
#include "remote/PublicAddress.h"

namespace vigil::remote {
namespace {

// Each case pairs a raw ClientLogin answer with the decision expected from it. The first field is
// a flag and the second is the user ID or an error code. Only a flag of "1" followed by a numeric
// ID succeeds. Any other flag, even a non-digit like "x", is read as a refusal that carries the
// code. A refusal with no code at all gets the text without a number.
TEST(AccountLogin, DecodingTable) {
  const struct {
    std::vector<QString> answer;
    TLoginDecision::Kind kind;
    QString text;    // fail text
    QString userId;  // on success
  } cases[] = {
      {{}, TLoginDecision::NoAnswer, "", ""},
      {{"0", "1", "", "", "", ""}, TLoginDecision::Failed, "没有该用户", ""},
      {{"0", "2", "", "", "", ""}, TLoginDecision::Failed, "密码不对", ""},
      {{"0", "3", "", "", "", ""}, TLoginDecision::Failed, "监控状态(需要密码)", ""},
      {{"0", "4", "", "", "", ""}, TLoginDecision::Failed, "帐号被禁止", ""},
      // Code 5 is a refusal like the others, never user number 5.
      {{"0", "5", "1", "1", "1", "60"}, TLoginDecision::Failed, "登录次数限制", ""},
      {{"0", "9"}, TLoginDecision::Failed, "未知的错误代码 9", ""},
      {{"0", "0"}, TLoginDecision::Failed, "未知的错误代码 0", ""},
      {{"0"}, TLoginDecision::Failed, "未知的错误代码", ""},
      {{"1"}, TLoginDecision::Failed, "服务的应答没有用户编号", ""},
      {{"1", "abc"}, TLoginDecision::Failed, "服务的应答没有用户编号", ""},
      {{"x", "12"}, TLoginDecision::Failed, "未知的错误代码 12", ""},
      {{"1", "12"}, TLoginDecision::Succeeded, "", "12"},  // short: the rest stay empty
      {{"1", "12", "2", "1", "0", "30", "extra"}, TLoginDecision::Succeeded, "", "12"},
  };
  // A fresh TWebUserInfo per case keeps a UserID set by an earlier success from showing up in a
  // failure case.
  for (const auto& c : cases) {
    TWebUserInfo info;
    const TLoginDecision d = DecodeClientLogin(c.answer, info);
    // The answer joined with commas labels any failing expectation, and "(none)" labels the empty
    // answer.
    const QString where = c.answer.empty() ? QString("(none)") : QStringList(c.answer.begin(), c.answer.end()).join(',');
    EXPECT_EQ(d.kind, c.kind) << where.toStdString();
    EXPECT_EQ(d.failText, c.text) << where.toStdString();
    EXPECT_EQ(info.UserID, c.userId) << where.toStdString();
  }
  // A full six-field success fills the info beyond the ID: field three becomes MemberMode and
  // field six MinutesPerUse. It also yields seven debug lines, the fourth of which shows the
  // member mode.
  TWebUserInfo info;
  const TLoginDecision d = DecodeClientLogin({"1", "12", "2", "1", "0", "30"}, info);
  EXPECT_EQ(info.MemberMode, "2");
  EXPECT_EQ(info.MinutesPerUse, "30");
  ASSERT_EQ(d.debugLines.size(), 7);
  EXPECT_EQ(d.debugLines[3], QStringLiteral("  会员模式{1.监控 2.直播}: 2"));
}

// The envelope must put the operation in the tempuri.org namespace and keep the argument order. It
// must escape '<' and '&', and write "中" as its three UTF-8 bytes E4 B8 AD.
TEST(AccountService, EnvelopeAndAnswers) {
  const std::string envelope = BuildEnvelope("AddNatID", {{"UserID", "7"}, {"Nat_ID", QStringLiteral("a<b&中")}});
  EXPECT_NE(envelope.find("<AddNatID xmlns=\"http://tempuri.org/\"><UserID>7</UserID>"), std::string::npos) << envelope;
  EXPECT_NE(envelope.find("a&lt;b&amp;\xE4\xB8\xAD"), std::string::npos) << envelope;
  // Each <string> child of GetADsResult becomes one entry, so an empty <string/> gives an empty
  // entry rather than being dropped.
  const auto list = ParseAnswer(
      "GetADs",
      "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body><GetADsResponse "
      "xmlns='http://tempuri.org/'><GetADsResult><string>a|http://x</string><string/></GetADsResult>"
      "</GetADsResponse></s:Body></s:Envelope>");
  EXPECT_EQ(list, (std::vector<QString>{"a|http://x", ""}));
  // None of these has a usable GetADsResponse: empty text, not SOAP, broken XML, an empty body, a
  // SOAP fault, or another operation's response. Each must throw TServiceError instead of giving
  // an empty list.
  const char* bad[] = {
      "", "<x/>", "not xml <",
      "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body/></s:Envelope>",
      ("<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body><s:Fault><faultcode>s</faultcode>"
       "<faultstring>no</faultstring></s:Fault></s:Body></s:Envelope>"),
      ("<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body><OtherResponse/></s:Body>"
       "</s:Envelope>"),
  };
  for (const char* b : bad) EXPECT_THROW(ParseAnswer("GetADs", b), TServiceError) << b;
  // Only a string that is wholly a decimal number converts; trailing letters or nothing at all
  // throw.
  EXPECT_THROW(UserIdNumber("12a"), TServiceError);
  EXPECT_THROW(UserIdNumber(""), TServiceError);
  EXPECT_EQ(UserIdNumber("12"), 12);
}

// The address is the bracketed text inside a center element, whose tag matches in any case. A
// missing close tag, a close before the open, or reversed brackets each give an empty string. The
// page URL keeps scheme, host and port and swaps the path for /ip.
TEST(AccountService, PublicAddressPage) {
  EXPECT_EQ(ParsePublicIP("<html><CENTER> you are [1.2.3.4] ok </center>"), "1.2.3.4");
  EXPECT_EQ(ParsePublicIP("<center>[1.2.3.4]"), "");
  EXPECT_EQ(ParsePublicIP("</center><center>[1.2.3.4]</center>"), "");
  EXPECT_EQ(ParsePublicIP("<center>]1.2.3.4[</center>"), "");
  EXPECT_EQ(PublicAddressPage("http://h:8081/WebService/ClientService.asmx"), "http://h:8081/ip");
}

// The spyne service's default account "station" with "net-pw" answers flag 1, user 7 and four more
// fields. That lets every later call use user ID "7".
TEST(AccountService, EveryOperationAgainstSpyne) {
  test::TempHome home;
  test::SpyneService spyne(home.path());
  TClientService service(spyne.Url());
  EXPECT_EQ(service.ClientLogin("station", "net-pw", "0"),
            (std::vector<QString>{"1", "7", "1", "1", "1", "60"}));
  // A wrong password answers code 2 in field two, and an unknown non-ASCII name answers code 1.
  EXPECT_EQ(service.ClientLogin("station", "wrong", "0")[1], "2");
  EXPECT_EQ(service.ClientLogin(QStringLiteral("无名"), "x", "0")[1], "1");
  EXPECT_EQ(service.AddNatID("7", "1a@2b"), 1);
  EXPECT_EQ(service.FreeNatID("1a@2b"), 1);
  service.ClearALLNatID("7");
  service.ClientConnection("7");
  service.ClientContinue("7", 2);
  service.ClientClosed("7", 15);
  EXPECT_TRUE(service.GetADs().empty());
  spyne.Control({{"ads", QJsonArray{QStringLiteral("火热招租|http://ads.example/1"), "b|http://b"}}});
  EXPECT_EQ(service.GetADs().size(), 2u);
  // "x7" is not a number, so the client throws without calling the service: AddNatID still has one
  // recorded call at the end.
  EXPECT_THROW(service.AddNatID("x7", "1@1"), TServiceError);  // refused before anything is sent
  // Once the service is told to fault, GetADs throws rather than returning the two ads it gave
  // just before.
  spyne.Control({{"fault", true}});
  EXPECT_THROW(service.GetADs(), TServiceError);
  // The service's call log shows the non-ASCII name arrived intact and the online minutes went as
  // an integer.
  const auto login = spyne.CallsOf("ClientLogin");
  ASSERT_EQ(login.size(), 3u);
  EXPECT_EQ(login[2]["args"].toObject()["UserName"].toString(), QStringLiteral("无名"));
  const auto closed = spyne.CallsOf("ClientClosed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["args"].toObject()["OnLineMinutes"].toInt(), 15);
  EXPECT_EQ(spyne.CallsOf("AddNatID").size(), 1u);
  EXPECT_EQ(GetPublicIP(PublicAddressPage(spyne.Url())), "127.0.0.1");
}

// The service holds each answer for 5 s while the client's total limit is 800 ms, so the call must
// throw long before the answer would come. A closed port must fail within the same 3000 ms bound.
TEST(AccountService, SlowOrAbsentServiceFailsWithinItsLimit) {
  test::TempHome home;
  test::SpyneService spyne(home.path());
  spyne.Control({{"delay_s", 5}});
  HttpLimits limits;
  limits.totalTimeoutMs = 800;
  QElapsedTimer t;
  t.start();
  EXPECT_THROW(TClientService(spyne.Url(), limits).GetADs(), TServiceError);
  EXPECT_LT(t.elapsed(), 3000);
  t.restart();
  EXPECT_THROW(TClientService(QString("http://127.0.0.1:%1/x").arg(test::DeadPort()), limits).GetADs(), TServiceError);
  EXPECT_LT(t.elapsed(), 3000);
}

}  // namespace
}  // namespace vigil::remote
