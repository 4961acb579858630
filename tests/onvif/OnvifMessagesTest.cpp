// The readers of camera answers take anything a LAN neighbour sends: each gives the answer
// or an OnvifError of the right kind, never more than its bounds, never an expanded entity.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <string>

#include "TempHome.h"
#include "platform/onvif/OnvifClient.h"
#include "platform/onvif/OnvifMessages.h"

namespace vigil::onvif {
namespace {

// Wraps a body in a SOAP 1.2 envelope that declares every prefix the answers below use (device,
// media, schema, addressing, discovery), with an optional header so probe answers can carry
// RelatesTo.
std::string Envelope(const std::string& body, const std::string& header = {}) {
  return "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
         "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><env:Header>" +
         header + "</env:Header><env:Body>" + body + "</env:Body></env:Envelope>";
}

// Builds a GetDeviceInformation answer. Maker and model go in unescaped, so callers can inject
// entity references, control bytes or oversized text.
std::string DeviceInfoAnswer(const std::string& maker, const std::string& model) {
  return Envelope("<tds:GetDeviceInformationResponse><tds:Manufacturer>" + maker + "</tds:Manufacturer><tds:Model>" +
                  model + "</tds:Model></tds:GetDeviceInformationResponse>");
}

// Builds one media profile with an H264 encoder, the given width and height as raw text, and a
// frame rate limit of 25. Passing "wide" or "-5" lets the reader's number checks be exercised.
std::string Profile(const std::string& token, const std::string& w, const std::string& h) {
  return "<trt:Profiles token=\"" + token + "\"><tt:Name>" + token +
         "</tt:Name><tt:VideoEncoderConfiguration><tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>" + w +
         "</tt:Width><tt:Height>" + h +
         "</tt:Height></tt:Resolution><tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit></tt:RateControl>"
         "</tt:VideoEncoderConfiguration></trt:Profiles>";
}

// Runs a reader and returns the kind of the OnvifError it throws. A reader that returns normally
// is recorded as a failure, and Unreachable comes back, a kind no case in this file expects, so
// that comparison fails as well.
OnvifError::Kind KindOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const OnvifError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "read without an error";
  return OnvifError::Kind::Unreachable;
}

TEST(OnvifMessages, PasswordDigestAsWsSecurityDefinesIt) {
  // Figures from Python's hashlib over the same bytes.
  QByteArray nonce;
  // A nonce of the 16 bytes 0, 1, ..., 15, fixed so the digests can be compared with values
  // computed outside this code.
  for (char c = 0; c < 16; ++c) nonce.append(c);
  // The WS-Security password digest is Base64(SHA-1(nonce + created + password)). Any change in
  // byte order or time text changes the result.
  EXPECT_EQ(PasswordDigest(nonce, QStringLiteral("2024-05-01T08:00:00Z"), QStringLiteral("cam-secret")),
            QStringLiteral("Cj3SUXyG1EqJiKbJYk6hYPXqqcs="));
  // Same nonce and time, but a non-ASCII password, which checks how the password text becomes
  // bytes before hashing.
  EXPECT_EQ(PasswordDigest(nonce, QStringLiteral("2024-05-01T08:00:00Z"), QStringLiteral("密码")),
            QStringLiteral("OsrdWwtvPytKBwn3eBqeAIoFauw="));
  // 16:00:00.250 at UTC+8 becomes 08:00:00Z. The token time is converted to UTC and the
  // milliseconds are dropped.
  EXPECT_EQ(TokenTime(QDateTime(QDate(2024, 5, 1), QTime(16, 0, 0, 250), Qt::OffsetFromUTC, 8 * 3600)),
            QStringLiteral("2024-05-01T08:00:00Z"));
}

TEST(OnvifMessages, RequestCarriesTheTokenAndEscapesTheUser) {
  // A user name holding <, >, & and a quote, with a nonce of sixteen 'n' bytes and a fixed UTC
  // creation time, so every part of the token can be found verbatim.
  Security s{QStringLiteral("ad<m>&\"in"), QStringLiteral("pw"), QByteArray(16, 'n'),
             QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)};
  const std::string xml = BuildRequest(Call::GetStreamUri, &s, QStringLiteral("Profile_<3>"));
  // Only <, > and & are escaped in element text. The double quote passes through unchanged.
  EXPECT_NE(xml.find("<wsse:Username>ad&lt;m&gt;&amp;\"in</wsse:Username>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<wsu:Created>2024-01-02T03:04:05Z</wsu:Created>"), std::string::npos);
  // The digest sits directly after the Type attribute ending in #PasswordDigest. It is recomputed
  // here from the same nonce, time and password, so request and helper must agree.
  EXPECT_NE(xml.find("#PasswordDigest\">" + PasswordDigest(s.nonce, "2024-01-02T03:04:05Z", "pw").toStdString()),
            std::string::npos);
  EXPECT_NE(xml.find("<trt:ProfileToken>Profile_&lt;3&gt;</trt:ProfileToken>"), std::string::npos);
  // A null Security pointer gives a request with no Security element at all.
  EXPECT_EQ(BuildRequest(Call::GetSystemDateAndTime, nullptr).find("Security"), std::string::npos);
  // The SOAP action is the service namespace followed by "/" and the call's name.
  EXPECT_EQ(ActionOf(Call::GetProfiles), "http://www.onvif.org/ver10/media/wsdl/GetProfiles");
}

TEST(OnvifMessages, ReadersSayWhatWentWrong) {
  using K = OnvifError::Kind;
  // Nested entities: a is 10 characters, b is 8 of a (80), and c is 9 of b (720). An answer using
  // &c; must be refused rather than expanded.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>";
  // Each case feeds ParseDeviceInformation, so a valid answer to a different call counts as a bad
  // answer too.
  struct Case {
    const char* what;
    std::string xml;
    K kind;
  } cases[] = {
      {"not XML", "\x89PNG\r\n garbage", K::BadAnswer},
      {"cut off", DeviceInfoAnswer("A", "B").substr(0, 120), K::BadAnswer},
      {"no envelope", "<html><body>login</body></html>", K::BadAnswer},
      {"no body", "<s:Envelope xmlns:s=\"x\"/>", K::BadAnswer},
      {"another answer", Envelope("<tds:GetSystemDateAndTimeResponse/>"), K::BadAnswer},
      {"too long", DeviceInfoAnswer(std::string(kMaxAnswerBytes, 'x'), "B"), K::BadAnswer},
      {"SOAP 1.2 NotAuthorized",
       Envelope("<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode><env:Value>ter:NotAuthorized"
                "</env:Value></env:Subcode></env:Code><env:Reason><env:Text>no</env:Text></env:Reason></env:Fault>"),
       K::NotAuthorized},
      {"wsse FailedAuthentication",
       Envelope("<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode><env:Value>"
                "wsse:FailedAuthentication</env:Value></env:Subcode></env:Code></env:Fault>"),
       K::NotAuthorized},
      {"SOAP 1.1 reason", Envelope("<env:Fault><faultcode>s:Client</faultcode><faultstring>Sender not authorized"
                                   "</faultstring></env:Fault>"),
       K::NotAuthorized},
      {"other fault",
       Envelope("<env:Fault><env:Code><env:Value>env:Receiver</env:Value><env:Subcode><env:Value>ter:ActionNotSupported"
                "</env:Value></env:Subcode></env:Code></env:Fault>"),
       K::Fault},
      {"entities declared", laughs + DeviceInfoAnswer("&c;", "m").substr(21), K::BadAnswer},
  };
  // what names the case in the failure message.
  for (const Case& c : cases)
    EXPECT_EQ(KindOf([&] { ParseDeviceInformation(c.xml); }), c.kind) << c.what;
}

TEST(OnvifMessages, NoDocumentTypeAndTextsBounded) {
  // SOAP allows no document type: one that declares entities (nested, or a file) is refused
  // before any of them could be read.
  const std::string doctype =
      "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY f SYSTEM \"file:///etc/hostname\">]>";
  // substr(21) cuts the 21-character XML declaration off the answer, so the DOCTYPE stays the
  // document's prologue. The external entity is refused before &f; could be resolved.
  EXPECT_EQ(KindOf([&] { ParseDeviceInformation(doctype + DeviceInfoAnswer("&f;", "m").substr(21)); }),
            OnvifError::Kind::BadAnswer);
  // Control bytes are removed, surrounding blanks are trimmed, &amp; is decoded, and an undeclared
  // reference like &unknown; is kept as literal text. The 100000-character model is cut to
  // kMaxTextChars.
  const DeviceInfo info = ParseDeviceInformation(DeviceInfoAnswer(" Maker\x01\x02 &amp;&unknown; ", std::string(100'000, 'M')));
  EXPECT_EQ(info.maker, QStringLiteral("Maker &&unknown;"));
  EXPECT_EQ(info.model.size(), kMaxTextChars);
  // Predefined entities are decoded, so the model reads as the three characters <b>.
  EXPECT_EQ(ParseDeviceInformation(DeviceInfoAnswer("a", "&lt;b&gt;")).model, QStringLiteral("<b>"));
}

TEST(OnvifMessages, ProfilesAndStreamAddresses) {
  std::string many;
  // 100 valid 640x360 profiles, more than the reader keeps.
  for (int i = 0; i < 100; ++i) many += Profile("P" + std::to_string(i), "640", "360");
  // Only main and sub survive: the audio profile has no video encoder, "wide" is not a number and
  // -5 is negative. Survivors keep their document order.
  const std::string mixed = Profile("main", "1920", "1080") + "<trt:Profiles token=\"audio\"/>" +
                            Profile("bad", "wide", "360") + Profile("neg", "-5", "360") +
                            Profile("sub", "352", "288");
  const auto profiles = ParseProfiles(Envelope("<trt:GetProfilesResponse>" + mixed + "</trt:GetProfilesResponse>"));
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].token, QStringLiteral("main"));
  EXPECT_EQ(profiles[0].width, 1920);
  EXPECT_EQ(profiles[0].fps, 25);
  EXPECT_EQ(profiles[1].token, QStringLiteral("sub"));
  // Extra profiles are dropped rather than raising an error.
  EXPECT_LE(ParseProfiles(Envelope("<trt:GetProfilesResponse>" + many + "</trt:GetProfilesResponse>")).size(),
            kMaxProfiles);

  // Wraps a URI in a GetStreamUri answer.
  const auto uri = [](const std::string& u) {
    return ParseStreamUri(Envelope("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>" + u +
                                   "</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>"));
  };
  // Blanks around the URI are trimmed and &amp; becomes &, so the query keeps both of its
  // parameters.
  EXPECT_EQ(uri(" rtsp://10.0.0.5:554/Streaming/101?transport=tcp&amp;x=1 "),
            QStringLiteral("rtsp://10.0.0.5:554/Streaming/101?transport=tcp&x=1"));
  // Refused: a scheme other than rtsp, rtsp with no host, a blank in the host, a control byte, an
  // over-long path, and an empty URI.
  for (const std::string& bad : std::vector<std::string>{"file:///etc/passwd", "http://10.0.0.5/a", "rtsp://",
                                                        "rtsp://a b/c", "rtsp://h/\x01",
                                                        "rtsp://h/" + std::string(2000, 'p'), ""})
    EXPECT_EQ(KindOf([&] { uri(bad); }), OnvifError::Kind::BadAnswer) << bad;
}

TEST(OnvifMessages, ClockAndMediaAddress) {
  // Builds a GetSystemDateAndTime answer from raw Date and Time fragments, so single fields can be
  // broken.
  const auto clock = [](const std::string& date, const std::string& time) {
    return ParseSystemDateAndTime(Envelope("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:UTCDateTime>" +
                                           date + time + "</tt:UTCDateTime></tds:SystemDateAndTime>"
                                                         "</tds:GetSystemDateAndTimeResponse>"));
  };
  // Single-digit minute and second values ("5", "9") must be accepted.
  const std::string t = "<tt:Time><tt:Hour>23</tt:Hour><tt:Minute>5</tt:Minute><tt:Second>9</tt:Second></tt:Time>";
  // A leap day is accepted, and the result is a UTC QDateTime.
  EXPECT_EQ(clock("<tt:Date><tt:Year>2024</tt:Year><tt:Month>2</tt:Month><tt:Day>29</tt:Day></tt:Date>", t),
            QDateTime(QDate(2024, 2, 29), QTime(23, 5, 9), Qt::UTC));
  // Refused: day 30 of February in a non-leap year, month 13, a non-numeric year with no month or
  // day, and no Date element.
  for (const std::string d : {"<tt:Date><tt:Year>2023</tt:Year><tt:Month>2</tt:Month><tt:Day>30</tt:Day></tt:Date>",
                              "<tt:Date><tt:Year>2024</tt:Year><tt:Month>13</tt:Month><tt:Day>1</tt:Day></tt:Date>",
                              "<tt:Date><tt:Year>x</tt:Year></tt:Date>", ""})
    EXPECT_EQ(KindOf([&] { clock(d, t); }), OnvifError::Kind::BadAnswer) << d;

  // Wraps an address in the Media capability of a GetCapabilities answer.
  const auto media = [](const std::string& x) {
    return ParseMediaAddress(Envelope("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>" + x +
                                      "</tt:XAddr></tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>"));
  };
  // An http media address comes back unchanged.
  EXPECT_EQ(media("http://10.0.0.5/onvif/Media"), QStringLiteral("http://10.0.0.5/onvif/Media"));
  // A non-http scheme gives an empty string rather than an error.
  EXPECT_EQ(media("gopher://10.0.0.5/"), QString());
}

TEST(OnvifMessages, ProbeMatchesAnswerOnlyOurProbe) {
  // Each probe gets a fresh urn:uuid message id, and answers are matched to it.
  const QString id = NewMessageId();
  EXPECT_TRUE(id.startsWith(QLatin1String("urn:uuid:")));
  EXPECT_NE(BuildProbe(id).find("<a:MessageID>" + id.toStdString() + "</a:MessageID>"), std::string::npos);
  // Builds one ProbeMatch from an endpoint, a blank-separated address list and a blank-separated
  // scope list.
  const auto match = [](const std::string& endpoint, const std::string& xaddrs, const std::string& scopes) {
    return "<d:ProbeMatch><a:EndpointReference><a:Address>" + endpoint + "</a:Address></a:EndpointReference>" +
           "<d:Scopes>" + scopes + "</d:Scopes><d:XAddrs>" + xaddrs + "</d:XAddrs></d:ProbeMatch>";
  };
  // RelatesTo carries the probe's id, and this is what ties the answer to our probe.
  const std::string header = "<a:RelatesTo>" + id.toStdString() + "</a:RelatesTo>";
  std::string many_addresses;
  // 50 http addresses in one match, more than kMaxMatchAddresses.
  for (int i = 0; i < 50; ++i) many_addresses += " http://10.0.0." + std::to_string(i) + "/onvif/device_service";
  // Three matches. The second has only "not-a-url" and no scopes, so it is dropped, which leaves
  // urn:uuid:1 and urn:uuid:3. The name and hardware scopes are percent-decoded from UTF-8 into
  // maker and model.
  const std::string answer = Envelope(
      "<d:ProbeMatches>" +
          match("urn:uuid:1", "http://10.0.0.5/onvif/device_service http://[fe80::1]/x ftp://10.0.0.5/",
                "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/Acme%20Vision "
                "onvif://www.onvif.org/hardware/IPC-%E5%9E%8B1") +
          match("urn:uuid:2", "not-a-url", "") + match("urn:uuid:3", many_addresses, "") + "</d:ProbeMatches>",
      header);
  const auto matches = ParseProbeMatches(answer, id);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].endpoint, QStringLiteral("urn:uuid:1"));
  EXPECT_EQ(matches[0].maker, QStringLiteral("Acme Vision"));
  EXPECT_EQ(matches[0].model, QStringLiteral("IPC-型1"));
  EXPECT_EQ(matches[0].xaddrs.size(), 2u);  // the FTP address is not a device service
  EXPECT_EQ(matches[1].xaddrs.size(), kMaxMatchAddresses);
  EXPECT_TRUE(ParseProbeMatches(answer, NewMessageId()).empty());  // another probe's answer
  EXPECT_TRUE(ParseProbeMatches(BuildProbe(id), id).empty());       // our own probe, looped back
  // Bytes that are not XML give an empty list instead of throwing.
  EXPECT_TRUE(ParseProbeMatches("\xff\xfe<", id).empty());
}

TEST(OnvifMessages, SubStreamIsTheSmallestOtherProfile) {
  // A profile with only its size set; the other fields keep their defaults.
  const auto p = [](int w, int h) {
    onvif::Profile x;
    x.width = w;
    x.height = h;
    return x;
  };
  // sub is the expected index, or -1 when no profile is smaller than the first.
  struct Case {
    std::vector<onvif::Profile> profiles;
    int sub;
  } cases[] = {
      {{p(1920, 1080)}, -1},
      {{p(1920, 1080), p(640, 360)}, 1},
      {{p(1920, 1080), p(1280, 720), p(640, 360)}, 2},
      {{p(1920, 1080), p(640, 360), p(1280, 720), p(640, 360)}, 1},
      {{p(640, 360), p(1920, 1080)}, -1},  // the first is already the smallest
      {{p(1920, 1080), p(1920, 1080)}, -1},
  };
  // The first profile is the main stream. The result is the index of the smallest of the others,
  // counting only ones smaller than the first; ties keep the earliest, which gives index 1 in the
  // fourth case.
  for (const Case& c : cases) EXPECT_EQ(SmallestOtherProfile(c.profiles), c.sub) << c.profiles.size();
}

}  // namespace
}  // namespace vigil::onvif
