// TSendEmailThread with MailQueue against aiosmtpd: batches, the notice mode, what a failed
// sending leaves in the queue, and how fast the thread ends.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <climits>

#include "MailFixtures.h"
#include "TempHome.h"
#include "core/SendEmailThread.h"

namespace vigil::test {
namespace {

using namespace std::chrono_literals;

// Fixture for every test: a temporary home with inbox and pics directories, options for batch mail
// to a local SMTP server, an empty picture queue and the transfer limits each thread is built
// with. Tests change single option fields before they build a thread.
class SendEmailThreadTest : public ::testing::Test {
 protected:
  // Batch mode (EmailMode 1) with a one-second interval and at most ten pictures per mail; the
  // first test shows 25 pictures going as mails of 10, 10 and 5.
  void SetUp() override {
    App();
    std::filesystem::create_directory(inbox);
    std::filesystem::create_directory(pics);
    option.AlarmEmail = true;
    option.EmailMode = 1;
    option.EmailSecs = 1;
    option.EmailPics = 10;
    option.EmailTo = QStringLiteral("owner@example.com");
    option.EmailSubject = QString::fromUtf8("监控系统报警!!!");
    option.SMTPAddr = QStringLiteral("127.0.0.1");
    option.FromEmail = QStringLiteral("station@example.com");
  }

  // Pictures named as the alarm handler names them, so sorted order is oldest first.
  std::vector<QByteArray> Queue(int count, int first = 0) {
    // Each picture gets a distinct size, so comparing bytes tells pictures apart; Queue(2, 10)
    // gives sizes 3010 and 3011.
    std::vector<int> sizes;
    for (int i = 0; i < count; ++i) sizes.push_back(3000 + first + i);
    return QueueSizes(sizes, first);
  }
  std::vector<QByteArray> QueueSizes(const std::vector<int>& sizes, int first = 0) {
    std::vector<QByteArray> bytes;
    for (int i = 0; i < static_cast<int>(sizes.size()); ++i) {
      // Four-digit zero padding keeps lexical order equal to index order: first 0 and i 2 give
      // "080002(1).JPG".
      auto file = pics / QStringLiteral("08%1(1).JPG").arg(first + i, 4, 10, QLatin1Char('0')).toStdString();
      bytes.push_back(MakePicture(file, sizes[i]));
      queue.Add(Path(file));
    }
    // Bytes come back in queue order, so a test can match attachment i against bytes[i].
    return bytes;
  }

  TempHome home;
  std::filesystem::path inbox = home / "inbox";
  std::filesystem::path pics = home / "pics";
  TOption option;
  TPictureQueue queue;
  TransferLimits limits{2000, 2, 2, {}, {}};
};

TEST_F(SendEmailThreadTest, MailsBatchesOldestFirstOneMailPerInterval) {
  PyServer server("smtp_server.py", {"--dir", Path(inbox)});
  option.SMTPPort = server.port();
  std::vector<QByteArray> bytes = Queue(25);
  TSendEmailThread thread(queue, option, limits);
  QSignalSpy sent(&thread, &TSendEmailThread::MailSent);
  const auto start = std::chrono::steady_clock::now();
  thread.start();
  // Three MailSent signals are needed because 25 pictures at ten per mail make three mails; the
  // 20-second bound only guards against a hang.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sent.count() == 3; }, 20'000));
  // Three mails one interval apart: the first after the first pause, then one a second.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  // The first argument of each MailSent is that mail's picture count, so the three counts must add
  // up to every queued picture.
  EXPECT_EQ(sent[0][0].toInt() + sent[1][0].toInt() + sent[2][0].toInt(), 25);
  EXPECT_EQ(queue.Count(), 0);

  QJsonArray mails = ParseMails(inbox);
  ASSERT_EQ(mails.size(), 3);
  // next runs over the attachments of all mails in turn, so names and contents must follow queue
  // order across mail boundaries, not just within one mail.
  size_t next = 0;
  for (int m = 0; m < 3; ++m) {
    QJsonArray files = mails[m].toObject()["attachments"].toArray();
    EXPECT_EQ(files.size(), m < 2 ? 10 : 5);
    for (const auto& f : files) {
      EXPECT_EQ(f.toObject()["filename"].toString(), QStringLiteral("08%1(1).JPG").arg(next, 4, 10, QLatin1Char('0')));
      EXPECT_EQ(QByteArray::fromBase64(f.toObject()["data"].toString().toLatin1()), bytes[next]);
      ++next;
    }
    EXPECT_EQ(mails[m].toObject()["subject"].toString(), option.EmailSubject);
    EXPECT_EQ(mails[m].toObject()["mailer"].toString(), QString::fromUtf8("Tavik监控邮件发送器"));
  }
}

TEST_F(SendEmailThreadTest, NoticeModeSendsOneMailWithoutPicturesForAllQueued) {
  PyServer server("smtp_server.py", {"--dir", Path(inbox)});
  option.SMTPPort = server.port();
  option.EmailMode = 2;
  TSendEmailThread thread(queue, option, limits);
  QSignalSpy sent(&thread, &TSendEmailThread::MailSent);
  // SendPending is called without start() and the spy is read at once, so one sending pass runs on
  // the calling thread and is finished when the call returns.
  thread.SendPending();  // empty queue: no mail
  EXPECT_EQ(MailCountIn(inbox), 0);
  Queue(4);
  thread.SendPending();
  ASSERT_EQ(sent.count(), 1);
  EXPECT_EQ(queue.Count(), 0);
  QJsonArray mails = ParseMails(inbox);
  ASSERT_EQ(mails.size(), 1);
  // Notice mode still takes all four pictures off the queue, but the single mail carries none of
  // them.
  EXPECT_TRUE(mails[0].toObject()["attachments"].toArray().isEmpty());
}

TEST_F(SendEmailThreadTest, SwitchedOffSendsNothing) {
  PyServer server("smtp_server.py", {"--dir", Path(inbox)});
  option.SMTPPort = server.port();
  // With e-mail alarms off, a pass neither sends nor takes anything from the queue.
  option.AlarmEmail = false;
  Queue(2);
  TSendEmailThread thread(queue, option, limits);
  thread.SendPending();
  EXPECT_EQ(MailCountIn(inbox), 0);
  EXPECT_EQ(queue.Count(), 2);
}

TEST_F(SendEmailThreadTest, FailedSendingKeepsThePicturesForTheNextMail) {
  LogCapture log(home / "log");
  // The server accepts only user alarm with password secret, so the wrong password makes the pass
  // fail.
  PyServer server("smtp_server.py", {"--dir", Path(inbox), "--auth", "alarm:secret"});
  option.SMTPPort = server.port();
  option.EmailUser = QStringLiteral("alarm");
  option.EmailPswd = QStringLiteral("wrong");
  option.EmailParity = true;
  std::vector<QByteArray> bytes = Queue(3);
  {
    TSendEmailThread thread(queue, option, limits);
    QSignalSpy sent(&thread, &TSendEmailThread::MailSent);
    thread.SendPending();
    EXPECT_EQ(sent.count(), 0);
  }
  EXPECT_EQ(queue.Count(), 3);
  EXPECT_TRUE(log.Text().contains(QStringLiteral("SendPending异常:"))) << log.Text().toStdString();

  option.EmailPswd = QStringLiteral("secret");  // the alarm dialog fixes it; a new thread follows
  // A new thread on the same queue, with the corrected password, sends the three kept pictures in
  // one mail.
  TSendEmailThread thread(queue, option, limits);
  thread.SendPending();
  EXPECT_EQ(queue.Count(), 0);
  QJsonArray mails = ParseMails(inbox);
  ASSERT_EQ(mails.size(), 1);
  EXPECT_EQ(mails[0].toObject()["attachments"].toArray().size(), 3);
}

TEST_F(SendEmailThreadTest, DeletedPictureIsSkippedAndTheRestGoes) {
  LogCapture log(home / "log");
  PyServer server("smtp_server.py", {"--dir", Path(inbox)});
  option.SMTPPort = server.port();
  option.EmailPics = 2;
  std::vector<QByteArray> bytes = Queue(3);
  // With two pictures per mail and the first file gone, the pass skips it, logs its name and fills
  // the mail with the next two.
  std::filesystem::remove(pics / "080000(1).JPG");
  TSendEmailThread thread(queue, option, limits);
  thread.SendPending();
  EXPECT_EQ(queue.Count(), 0);  // the two that exist filled the mail
  QJsonArray mails = ParseMails(inbox);
  ASSERT_EQ(mails.size(), 1);
  QJsonArray files = mails[0].toObject()["attachments"].toArray();
  ASSERT_EQ(files.size(), 2);
  EXPECT_EQ(files[0].toObject()["filename"].toString(), QStringLiteral("080001(1).JPG"));
  EXPECT_TRUE(log.Text().contains(QStringLiteral("080000(1).JPG")));
}

// A mail that every recipient refuses can never go: it is dropped with a tip, so later
// alarms are not stuck behind it; with one good recipient the mail goes to that one.
TEST_F(SendEmailThreadTest, ARefusedMailIsDroppedAndOthersGoToTheAcceptedRecipients) {
  LogCapture log(home / "log");
  // The server refuses recipients marked bad; its 550 reply has to reach the log.
  PyServer server("smtp_server.py", {"--dir", Path(inbox), "--refuse-rcpt", "bad"});
  option.SMTPPort = server.port();
  option.EmailTo = QStringLiteral("bad@example.com");
  Queue(3);
  {
    TSendEmailThread thread(queue, option, limits);
    QSignalSpy dropped(&thread, &TSendEmailThread::MailDropped);
    thread.SendPending();
    EXPECT_EQ(dropped.count(), 1);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_TRUE(log.Text().contains(QStringLiteral("550"))) << log.Text().toStdString();
  }
  // Of the two recipients, only the second is accepted, so the mail goes to that one alone.
  // Queue(2, 10) starts the names at index 10, clear of the three already dropped.
  option.EmailTo = QStringLiteral("bad@example.com; owner@example.com");
  Queue(2, 10);
  TSendEmailThread thread(queue, option, limits);
  QSignalSpy sent(&thread, &TSendEmailThread::MailSent);
  thread.SendPending();
  ASSERT_EQ(sent.count(), 1);
  EXPECT_EQ(queue.Count(), 0);
  QJsonArray mails = ParseMails(inbox);
  ASSERT_EQ(mails.size(), 1);
  EXPECT_EQ(mails[0].toObject()["attachments"].toArray().size(), 2);
}

// A batch the server finds too large goes in smaller mails; a picture too large on its own
// is dropped; nothing else is lost.
TEST_F(SendEmailThreadTest, TooLargeBatchesAreSplitAndAPictureThatNeverFitsIsDropped) {
  PyServer server("smtp_server.py", {"--dir", Path(inbox), "--size-limit", "30000"});
  option.SMTPPort = server.port();
  // Eight small pictures (about 4 KB each in base64) and a big one in third place.
  std::vector<QByteArray> bytes = QueueSizes({3000, 3000, 25000, 3000, 3000, 3000, 3000, 3000, 3000});
  TSendEmailThread thread(queue, option, limits);
  QSignalSpy dropped(&thread, &TSendEmailThread::MailDropped);
  // One pass may send only part of the queue after a split, so passes repeat, up to ten, until the
  // queue is empty.
  for (int round = 0; round < 10 && queue.Count() > 0; ++round) thread.SendPending();
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(dropped.count(), 1);
  std::vector<QString> names;
  for (const auto& mail : ParseMails(inbox))
    for (const auto& f : mail.toObject()["attachments"].toArray()) names.push_back(f.toObject()["filename"].toString());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 8u);
  // All eight small pictures arrive and only the big one is missing.
  EXPECT_EQ(std::count(names.begin(), names.end(), QStringLiteral("080002(1).JPG")), 0);
}

// A server that takes nothing: the queue keeps its newest pictures up to its bound.
TEST_F(SendEmailThreadTest, TheQueueStaysBoundedWhileNothingGoes) {
  option.SMTPPort = DeadPort();
  // 1010 paths, p10000 to p11009, are queued without files; nothing is listening, so the pass
  // fails.
  for (int i = 0; i < 1010; ++i) queue.Add(Path(pics / ("p" + std::to_string(10000 + i) + ".JPG")));
  TSendEmailThread thread(queue, option, limits);
  QSignalSpy dropped(&thread, &TSendEmailThread::MailDropped);
  thread.SendPending();
  EXPECT_EQ(dropped.count(), 1);
  EXPECT_LE(queue.Count(), 1000);
  // Peek(INT_MAX) returns the whole queue; p10000 is the oldest entry and must be among those
  // dropped.
  EXPECT_FALSE(queue.Peek(INT_MAX).contains(Path(pics / "p10000.JPG"))) << "the oldest went first";
}

TEST_F(SendEmailThreadTest, EndsAtOnceEvenInTheMiddleOfASlowSending) {
  // In this mode the server stalls once mail data begins and writes a stalled file into the inbox.
  PyServer server("smtp_server.py", {"--dir", Path(inbox), "--mode", "stall-data"});
  option.SMTPPort = server.port();
  Queue(2);
  // Owning the thread through unique_ptr lets reset() run the destructor inside the timed span;
  // the generous limits make the stall a long one, so a quick end must come from interrupting it.
  auto thread = std::make_unique<TSendEmailThread>(queue, option, TransferLimits{30'000, 60, 60, {}, {}});
  thread->start();
  // The server marks the mail it is sitting on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(inbox / "stalled"); }, 20'000));
  const auto start = std::chrono::steady_clock::now();
  thread.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The interrupted mail never completed, so both pictures stay queued.
  EXPECT_EQ(queue.Count(), 2);
}

TEST_F(SendEmailThreadTest, EndsAtOnceDuringThePause) {
  option.EmailSecs = 60;  // a 20-second pause
  TSendEmailThread thread(queue, option, limits);
  thread.start();
  const auto start = std::chrono::steady_clock::now();
  // Stop is called right after start, inside the long pause; it must return within a second with
  // the thread finished.
  thread.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(thread.isFinished());
}

}  // namespace
}  // namespace vigil::test
