// SendMail against aiosmtpd: what arrives, parsed back by Python's email package, and how
// each faulty server ends a sending.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <chrono>
#include <thread>

#include "MailFixtures.h"
#include "TempHome.h"
#include "platform/MailSender.h"

namespace vigil::test {
namespace {

using namespace std::chrono_literals;

// Reads the n-th envelope the SMTP server wrote, for example 1.json for the first mail. It holds
// mail_from, rcpt_tos, smtputf8, auth and tls.
QJsonObject Envelope(const std::filesystem::path& folder, int n) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(folder / (std::to_string(n) + ".json")))).object();
}

// A minimal mail for tests where only the transport matters.
MailMessage SmallMail() {
  MailMessage m;
  m.from = QStringLiteral("a@example.com");
  m.to = QStringLiteral("b@example.com");
  m.subject = m.body = QStringLiteral("s");
  return m;
}

// Each test gets App(), a fresh inbox folder for smtp_server.py and shared limits. Single tests
// set the limits' CA file or connectTo themselves.
class SendMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    std::filesystem::create_directory(inbox);
  }
  TempHome home;
  std::filesystem::path inbox = home / "inbox";
  TransferLimits limits{2000, 2, 2, {}, {}};
};

TEST_F(SendMailTest, ChineseHeadersNamesAndAttachmentsArriveIntact) {
  PyServer server("smtp_server.py", {"--dir", Path(inbox)});
  const QString subject = QString::fromUtf8(
      "监控系统报警!!! 一号镜头 在 2009-05-17 08:04:09 发现移动物体，请尽快查看附件中的图片 with spaces");
  const QString longName = QString::fromUtf8("报警图片").repeated(20) + QStringLiteral(" 080409(2).JPG");
  MailMessage m;
  m.from = QString::fromUtf8("监控站 <station@example.com>");
  // Three recipients joined by a comma and a full-width semicolon. The second name is quoted and
  // holds a comma, yet all three must come back as separate addresses.
  m.to = QString::fromUtf8("张三 <zhang@example.com>, \"Li, Si\" <li@example.com>；王五@example.com");
  m.subject = subject;
  m.body = subject;
  m.mailer = QString::fromUtf8("Tavik监控邮件发送器");
  m.attachments = {{QStringLiteral("080409(2).JPG"), MakePicture(home / "a", 70'000)},
                   {QString::fromUtf8("报警 图片 一号.jpg"), MakePicture(home / "b", 1)},
                   {longName, MakePicture(home / "c", 5'000)}};
  // No login, so no user name and no password.
  SmtpAccount account{QStringLiteral("127.0.0.1"), server.port(), {}, {}, false};

  TransferResult r = SendMail(account, m, limits, nullptr);
  ASSERT_TRUE(r.ok) << r.error.toStdString();

  QJsonArray mails = ParseMails(inbox);
  ASSERT_EQ(mails.size(), 1);
  QJsonObject mail = mails[0].toObject();
  EXPECT_EQ(mail["subject"].toString(), subject);
  EXPECT_EQ(mail["body"].toString(), subject);
  EXPECT_EQ(mail["mailer"].toString(), m.mailer);
  EXPECT_EQ(mail["from"].toString(), QString::fromUtf8("监控站 <station@example.com>"));
  EXPECT_EQ(mail["defects"].toInt(), 0);
  // 998 characters is the line length limit of RFC 5322.
  EXPECT_LE(mail["longest_line"].toInt(), 998);
  QJsonArray to = mail["to"].toArray();
  ASSERT_EQ(to.size(), 3);
  EXPECT_EQ(to[0].toObject()["name"].toString(), QString::fromUtf8("张三"));
  EXPECT_EQ(to[1].toObject()["name"].toString(), QStringLiteral("Li, Si"));
  EXPECT_EQ(to[2].toObject()["address"].toString(), QString::fromUtf8("王五@example.com"));

  QJsonArray files = mail["attachments"].toArray();
  ASSERT_EQ(files.size(), 3);
  for (int i = 0; i < 3; ++i) {
    QJsonObject f = files[i].toObject();
    EXPECT_EQ(f["filename"].toString(), m.attachments[static_cast<size_t>(i)].fileName);
    // parse_mail.py returns attachment data in base64. Decoding it must give back exactly the
    // bytes sent.
    EXPECT_EQ(QByteArray::fromBase64(f["data"].toString().toLatin1()), m.attachments[static_cast<size_t>(i)].data);
  }
  // The ".JPG" name is expected to arrive as image/jpeg.
  EXPECT_EQ(files[0].toObject()["type"].toString(), QStringLiteral("image/jpeg"));

  QJsonObject envelope = Envelope(inbox, 1);
  EXPECT_EQ(envelope["mail_from"].toString(), QStringLiteral("station@example.com"));
  EXPECT_TRUE(envelope["smtputf8"].toBool());  // the Chinese mailbox needs it
  EXPECT_EQ(envelope["rcpt_tos"].toArray().size(), 3);
}

// One login case; with starttls the server also prints its CA, which goes into the limits.
struct LoginCase {
  const char* name;
  bool starttls;
};
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class SendMailLoginTest : public SendMailTest, public ::testing::WithParamInterface<LoginCase> {};

// The password holds Chinese characters and a space, so it must pass the LOGIN exchange intact.
// The tls flag in the envelope must match the case.
TEST_P(SendMailLoginTest, LogsInWithLoginMethod) {
  QStringList args{"--dir", Path(inbox), "--auth", QString::fromUtf8("alarm:密码 secret")};
  if (GetParam().starttls) args << "--starttls";
  PyServer server("smtp_server.py", args);
  limits.caFile = server.ca();
  MailMessage m = SmallMail();
  SmtpAccount account{QStringLiteral("127.0.0.1"), server.port(), "alarm", QString::fromUtf8("密码 secret"), true};

  TransferResult r = SendMail(account, m, limits, nullptr);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  QJsonObject envelope = Envelope(inbox, 1);
  EXPECT_EQ(envelope["auth"].toObject()["mechanism"].toString(), QStringLiteral("LOGIN"));
  EXPECT_EQ(envelope["auth"].toObject()["login"].toString(), QStringLiteral("alarm"));
  EXPECT_EQ(envelope["tls"].toBool(), GetParam().starttls);
}

INSTANTIATE_TEST_SUITE_P(Servers, SendMailLoginTest,
                         ::testing::Values(LoginCase{"Plain", false}, LoginCase{"StartTls", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the test CA the server's certificate fails verification, so nothing is sent and the
// inbox stays empty.
TEST_F(SendMailTest, UntrustedCertificateIsNotUsed) {
  PyServer server("smtp_server.py", {"--dir", Path(inbox), "--auth", "alarm:secret", "--starttls"});
  MailMessage m = SmallMail();
  SmtpAccount account{QStringLiteral("127.0.0.1"), server.port(), "alarm", "secret", true};
  TransferResult r = SendMail(account, m, limits, nullptr);  // no CA given: the system store
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(MailCountIn(inbox), 0);
}

// One failing server. A null mode means nothing listens, and DeadPort() supplies the port.
struct FaultCase {
  const char* name;
  const char* mode;      // smtp_server.py mode; null: nothing listens
  const char* password;  // the server wants "secret"
  const char* expect;    // in the error text
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SendMailFaultTest : public SendMailTest, public ::testing::WithParamInterface<FaultCase> {};

// Each fault must end within 8 seconds with the expected text in the error. It must count as
// temporary and deliver nothing.
TEST_P(SendMailFaultTest, FailsWithinLimitsAndSaysWhy) {
  const FaultCase& c = GetParam();
  std::optional<PyServer> server;
  if (c.mode) server.emplace("smtp_server.py", QStringList{"--dir", Path(inbox), "--mode", c.mode, "--auth", "alarm:secret"});
  const int port = server ? server->port() : DeadPort();
  MailMessage m = SmallMail();
  // A 200,000-byte attachment gives the DATA phase a real payload to carry.
  m.attachments = {{"p.jpg", QByteArray(200'000, 'x')}};
  SmtpAccount account{QStringLiteral("127.0.0.1"), port, "alarm", c.password, true};

  const auto start = std::chrono::steady_clock::now();
  TransferResult r = SendMail(account, m, limits, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.expect), Qt::CaseInsensitive)) << r.error.toStdString();
  EXPECT_FALSE(r.permanent) << "the same mail may pass later";
  EXPECT_EQ(MailCountIn(inbox), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SendMailFaultTest,
    ::testing::Values(FaultCase{"Down", nullptr, "secret", "connect"},
                      FaultCase{"Refusing", "refuse", "secret", "554"},
                      FaultCase{"WrongPassword", "normal", "wrong", "login denied"},
                      FaultCase{"SilentServer", "stall", "secret", "timeout"},
                      FaultCase{"NoAnswerToData", "stall-data", "secret", "timeout"},
                      FaultCase{"HangsUpInData", "drop-data", "secret", "smtp://127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the server refuses in the transaction itself: a mail that goes to the recipients it
// accepts, and failures told apart as for good (5xx) or for now (4xx).
struct RefusalCase {
  // One refusal inside the transaction: the server's arguments, the To text, and the expected ok,
  // permanent and serverCode values.
  const char* name;
  QStringList serverArgs;
  const char* to;
  bool ok;
  bool permanent;
  int serverCode;
  QStringList received;  // the envelope's recipients of the mail that arrived
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SendMailRefusalTest : public SendMailTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SendMailRefusalTest, RefusalsAreToldApart) {
  const RefusalCase& c = GetParam();
  PyServer server("smtp_server.py", QStringList{"--dir", Path(inbox)} + c.serverArgs);
  MailMessage m = SmallMail();
  m.to = QString::fromUtf8(c.to);
  m.attachments = {{"p.jpg", QByteArray(20'000, 'x')}};
  SmtpAccount account{QStringLiteral("127.0.0.1"), server.port(), {}, {}, false};
  TransferResult r = SendMail(account, m, limits, nullptr);
  EXPECT_EQ(r.ok, c.ok) << r.error.toStdString();
  EXPECT_EQ(r.permanent, c.permanent) << r.error.toStdString();
  EXPECT_EQ(r.serverCode, c.serverCode);
  // A mail arrives only when some recipient was accepted, so the expected count is 0 or 1.
  ASSERT_EQ(MailCountIn(inbox), c.received.isEmpty() ? 0 : 1);
  if (!c.received.isEmpty()) {
    QStringList rcpt;
    for (const auto& v : Envelope(inbox, 1)["rcpt_tos"].toArray()) rcpt << v.toString();
    EXPECT_EQ(rcpt, c.received);
  }
}

// Recipients containing "bad" are refused. With good@ also present the mail goes to good@ alone
// and succeeds with code 0, but with no one left it fails for good with 550. A 20,000-byte
// attachment over a 10,000-byte limit gives a permanent 552, and a busy recipient gives a
// temporary 450.
INSTANTIATE_TEST_SUITE_P(
    Servers, SendMailRefusalTest,
    ::testing::Values(
        RefusalCase{"SomeRecipientsRefused", {"--refuse-rcpt", "bad"}, "bad@example.com, good@example.com; bad2@example.com",
                    true, false, 0, {"good@example.com"}},
        RefusalCase{"EveryRecipientRefused", {"--refuse-rcpt", "bad"}, "bad@example.com, bad2@example.com", false, true, 550, {}},
        RefusalCase{"TooLarge", {"--size-limit", "10000"}, "good@example.com", false, true, 552, {}},
        RefusalCase{"RecipientBusy", {"--tempfail-rcpt", "busy"}, "busy@example.com", false, false, 450, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without STARTTLS on offer the password goes only to this machine, unless the user allows
// it. The server is on loopback but the account names another host.
TEST_F(SendMailTest, APasswordNeverGoesInClearToAnotherMachine) {
  // The server offers AUTH but no STARTTLS.
  PyServer server("smtp_server.py", {"--dir", Path(inbox), "--auth", "alarm:secret"});
  limits.connectTo = QStringLiteral("mail.example.org:%1:127.0.0.1:%1").arg(server.port());
  MailMessage m = SmallMail();
  SmtpAccount account{QStringLiteral("mail.example.org"), server.port(), "alarm", "secret", true};
  // The first send must refuse to log in. The error names STARTTLS and counts as temporary.
  TransferResult r = SendMail(account, m, limits, nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.permanent);
  EXPECT_TRUE(r.error.contains(QStringLiteral("STARTTLS"))) << r.error.toStdString();
  EXPECT_EQ(MailCountIn(inbox), 0);

  account.allowPlainLogin = true;  // the user's choice
  r = SendMail(account, m, limits, nullptr);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(Envelope(inbox, 1)["auth"].toObject()["login"].toString(), QStringLiteral("alarm"));

  // By this table, LoginNeedsTls is true only when the login is on, plain login is not allowed,
  // the host is not this machine and the port is not 465. Addresses in 127.x.x.x, localhost and
  // ::1 count as this machine, but "127.0.0.1.example.org" does not.
  struct {
    const char* host;
    int port;
    bool login, allowPlain, needsTls;
  } cases[] = {{"mail.example.org", 25, true, false, true},  {"192.168.1.5", 587, true, false, true},
               {"127.0.0.1", 25, true, false, false},        {"127.8.9.10", 25, true, false, false},
               {"localhost", 25, true, false, false},        {"::1", 25, true, false, false},
               {"127.0.0.1.example.org", 25, true, false, true}, {"mail.example.org", 465, true, false, false},
               {"mail.example.org", 25, false, false, false}, {"mail.example.org", 25, true, true, false}};
  for (const auto& c : cases) {
    SmtpAccount a{QString::fromUtf8(c.host), c.port, "u", "p", c.login, c.allowPlain};
    EXPECT_EQ(LoginNeedsTls(a), c.needsTls) << c.host << ":" << c.port;
  }
}

TEST_F(SendMailTest, CancelCutsOffASilentServerAtOnce) {
  PyServer server("smtp_server.py", {"--dir", Path(inbox), "--mode", "stall"});
  // Large limits ensure that only the cancel can end the stalled greeting wait.
  TransferLimits patient{30'000, 60, 60, {}, {}};
  TransferCancel cancel;
  MailMessage m = SmallMail();
  SmtpAccount account{QStringLiteral("127.0.0.1"), server.port(), {}, {}, false};
  TransferResult r;
  // SendMail blocks, so it runs on its own thread while this thread cancels it.
  std::thread sender([&] { r = SendMail(account, m, patient, &cancel); });
  // The server says when the connection is there: the sender then waits for the greeting.
  ASSERT_TRUE(WaitForFile(inbox / "connected", 20s));
  const auto start = std::chrono::steady_clock::now();
  // The cancel comes from another thread, and join must return within a second.
  cancel.Request();
  sender.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(r.ok);
}

TEST(MailAddressTest, ParsesAddressListTexts) {
  struct Case {
    const char* text;
    std::vector<std::pair<const char*, const char*>> want;  // name, address
  } cases[] = {
      {"a@b.cn", {{"", "a@b.cn"}}},
      {" a@b.cn ; c@d.cn,e@f.cn ", {{"", "a@b.cn"}, {"", "c@d.cn"}, {"", "e@f.cn"}}},
      {"张三 <zhang@b.cn>，李四<li@b.cn>", {{"张三", "zhang@b.cn"}, {"李四", "li@b.cn"}}},
      {"\"Li, Si; Jr\" <li@b.cn>", {{"Li, Si; Jr", "li@b.cn"}}},
      {"a@b.cn,, ;", {{"", "a@b.cn"}}},
      {"x\r\nBcc: evil@e.cn <a@b.cn>", {{"x  Bcc: evil@e.cn", "a@b.cn"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<MailAddress> got = ParseAddressList(QString::fromUtf8(c.text));
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, QString::fromUtf8(c.want[i].first)) << c.text;
      EXPECT_EQ(got[i].address, QString::fromUtf8(c.want[i].second)) << c.text;
    }
  }
}

TEST(MailAddressTest, HeaderTextsNeverBreakALine) {
  // Each text is checked through both header encoders, including ones with CR, LF and bare LF and
  // one already in encoded-word form.
  for (const char* text : {"plain subject", "evil\r\nBcc: x@y.cn", "中文标题\n第二行", "=?UTF-8?B?abc?="}) {
    for (const QByteArray& header : {EncodeHeaderText(QString::fromUtf8(text)), DispositionHeader(QString::fromUtf8(text))}) {
      // Every line break must be a fold (CRLF followed by a space).
      for (qsizetype i = header.indexOf('\n'); i >= 0; i = header.indexOf('\n', i + 1)) {
        // These asserts keep i - 1 and i + 1 inside the header before reading them.
        ASSERT_GT(i, 0) << text;
        EXPECT_EQ(header[i - 1], '\r') << text;
        ASSERT_LT(i + 1, header.size()) << text;
        EXPECT_EQ(header[i + 1], ' ') << text;
      }
      // Equal CR and LF counts, with every LF preceded by CR, leave no bare CR anywhere.
      EXPECT_EQ(header.count('\r'), header.count('\n')) << text;
    }
  }
}

}  // namespace
}  // namespace vigil::test
