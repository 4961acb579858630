// TFtpUploader with FtpQueue against pyftpdlib: runs of "FTPNums" pictures, byte-equal files,
// UploadCount on the UI thread, and faulty servers that must neither freeze the window nor
// lose a picture.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <chrono>

#include "MailFixtures.h"
#include "TempHome.h"
#include "core/FtpUploader.h"

namespace vigil::test {
namespace {

using namespace std::chrono_literals;

// Fixture for the uploader tests and for FtpFaultTest. Each test gets a fresh temporary home with
// an FTP root and a picture folder, and options that point at a local server as "alarm"/"secret"
// with the folder "alarm", a 60-second tick and at most 30 pictures per run.
class FtpUploaderTest : public ::testing::Test {
 protected:
  // App() creates the process's QCoreApplication before any uploader exists, because the tests
  // wait for RunFinished and PictureUploaded through the event loop.
  void SetUp() override {
    App();
    std::filesystem::create_directory(ftpHome);
    std::filesystem::create_directory(pics);
    option.AlarmFTP = true;
    option.FTPAddr = QStringLiteral("127.0.0.1");
    option.FTPUser = QStringLiteral("alarm");
    option.FTPPswd = QStringLiteral("secret");
    option.FTPDir = QStringLiteral("alarm");
    option.FTPSecs = 60;
    // FTPNums is the per-run cap. The first test checks it: 45 queued pictures take two runs, 30
    // and then 15.
    option.FTPNums = 30;
  }

  // Writes `size` random bytes as a picture and queues it. It returns the path so a test can
  // delete the file again, and fills `bytes` with the content for the byte-for-byte compare.
  std::filesystem::path Queue(const QString& name, QByteArray* bytes = nullptr, int size = 4000) {
    auto file = pics / name.toStdString();
    QByteArray data = MakePicture(file, size);
    if (bytes) *bytes = data;
    queue.Add(Path(file));
    return file;
  }

  // One run from the tick to its end; UploadCount as TfrmMain counts it.
  void RunOnce(TFtpUploader& ftp, int timeoutMs = 30'000) {
    // The spy is connected before the tick, so a run that ends at once is still counted.
    QSignalSpy finished(&ftp, &TFtpUploader::RunFinished);
    // The tick starts the run. Running() is already true when the call returns, so the run goes on
    // off this thread, and the spy's wait drives the event loop until RunFinished.
    ftp.tmrFTPTimer(option);
    ASSERT_TRUE(ftp.Running());
    ASSERT_TRUE(finished.wait(timeoutMs));
    EXPECT_FALSE(ftp.Running());
  }

  TempHome home;
  std::filesystem::path ftpHome = home / "ftp";
  std::filesystem::path pics = home / "pics";
  TOption option;
  TPictureQueue queue;
  // These short limits keep each failing case inside the 20-second waits. The destroy test builds
  // far larger ones, so that only the destruction can end its stalled run.
  TransferLimits limits{2000, 1, 1, {}, {}};
};

TEST_F(FtpUploaderTest, RunsSendTheOldestFtpNumsPicturesByteEqual) {
  PyServer server("ftp_server.py", {"--home", Path(ftpHome)});
  option.FTPPort = server.port();
  std::map<QString, QByteArray> sent;
  // The second arg pads i to four digits with '0', so i = 29 gives "080029(1).JPG". Together with
  // the three odd names below, 45 pictures are queued.
  for (int i = 0; i < 42; ++i) {
    QString name = QStringLiteral("08%1(1).JPG").arg(i, 4, 10, QLatin1Char('0'));
    Queue(name, &sent[name]);
  }
  // Names a camera title or a user folder can bring: Chinese, spaces, very long.
  for (QString name : {QString::fromUtf8("报警 图片 (3).jpg"), QStringLiteral("a b  c.JPG"),
                       QString::fromUtf8("摄像头").repeated(25) + QStringLiteral(".jpg")})
    Queue(name, &sent[name]);

  TFtpUploader ftp(queue, limits);
  ftp.ApplyFtpSettings(option);
  int UploadCount = 0;
  // The slot counts like the main window does and checks that each PictureUploaded is delivered on
  // the App() thread.
  QObject::connect(&ftp, &TFtpUploader::PictureUploaded, [&] {
    EXPECT_EQ(QThread::currentThread(), App().thread());
    ++UploadCount;
  });
  // The first run sends 30 of the 45 and leaves 15 in the queue.
  RunOnce(ftp);
  EXPECT_EQ(UploadCount, 30);
  EXPECT_EQ(queue.Count(), 15);
  // The oldest 30 went first.
  EXPECT_TRUE(std::filesystem::exists(ftpHome / "alarm" / "080029(1).JPG"));
  // 080029 is the 30th name added and 080030 the 31st, so the cut falls exactly between them in
  // adding order.
  EXPECT_FALSE(std::filesystem::exists(ftpHome / "alarm" / "080030(1).JPG"));

  // The second run takes the remaining 15. After it, every file on the server must equal the bytes
  // written for it.
  RunOnce(ftp);
  EXPECT_EQ(UploadCount, 45);
  EXPECT_EQ(queue.Count(), 0);
  for (const auto& [name, bytes] : sent)
    EXPECT_EQ(QByteArray::fromStdString(ReadFile(ftpHome / "alarm" / name.toStdString())), bytes) << name.toStdString();
}

TEST_F(FtpUploaderTest, EmptyFolderStoresAtTheServersRoot) {
  PyServer server("ftp_server.py", {"--home", Path(ftpHome)});
  option.FTPPort = server.port();
  // With an empty FTPDir the picture lands directly in the FTP root.
  option.FTPDir.clear();
  QByteArray bytes;
  Queue(QStringLiteral("080409(2).JPG"), &bytes);
  TFtpUploader ftp(queue, limits);
  ftp.ApplyFtpSettings(option);
  RunOnce(ftp);
  EXPECT_EQ(QByteArray::fromStdString(ReadFile(ftpHome / "080409(2).JPG")), bytes);
  // RemoteName keeps only the file name of the local path and puts it under the folder: "alarm"
  // with "/p/20090517/080409(2).JPG" gives "alarm/080409(2).JPG".
  EXPECT_EQ(TFtpUploader::RemoteName(QStringLiteral("alarm"), QStringLiteral("/p/20090517/080409(2).JPG")),
            QStringLiteral("alarm/080409(2).JPG"));
}

TEST_F(FtpUploaderTest, DeletedPictureIsSkippedAndTheRestGoes) {
  LogCapture log(home / "log");
  PyServer server("ftp_server.py", {"--home", Path(ftpHome)});
  option.FTPPort = server.port();
  // The first queued picture is deleted from disk before the run. Its name must show up in the
  // log, it must leave the queue, and the second picture must still be uploaded.
  std::filesystem::remove(Queue(QStringLiteral("080000(1).JPG")));
  Queue(QStringLiteral("080001(1).JPG"));
  TFtpUploader ftp(queue, limits);
  ftp.ApplyFtpSettings(option);
  QSignalSpy uploaded(&ftp, &TFtpUploader::PictureUploaded);
  RunOnce(ftp);
  EXPECT_EQ(uploaded.count(), 1);
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_TRUE(std::filesystem::exists(ftpHome / "alarm" / "080001(1).JPG"));
  EXPECT_TRUE(log.Text().contains(QStringLiteral("080000(1).JPG")));
}

// No server runs here: neither case may start a run at all.
TEST_F(FtpUploaderTest, NothingToDoWhenSwitchedOffOrEmpty) {
  TFtpUploader ftp(queue, limits);
  ftp.tmrFTPTimer(option);  // empty queue
  EXPECT_FALSE(ftp.Running());
  Queue(QStringLiteral("080000(1).JPG"));
  option.AlarmFTP = false;
  // With AlarmFTP off, ApplyFtpSettings stops the timer, and a manual tick starts nothing even
  // though a picture is waiting.
  ftp.ApplyFtpSettings(option);
  EXPECT_FALSE(ftp.tmrFTP.isActive());
  ftp.tmrFTPTimer(option);
  EXPECT_FALSE(ftp.Running());
  option.AlarmFTP = true;
  // FTPSecs is the tick interval in seconds: 7 becomes 7000 ms.
  option.FTPSecs = 7;
  ftp.ApplyFtpSettings(option);
  EXPECT_TRUE(ftp.tmrFTP.isActive());
  EXPECT_EQ(ftp.tmrFTP.interval(), 7000);
}

// One faulty server. `name` becomes the test's name and `password` is what the uploader sends.
struct FtpFault {
  const char* name;
  const char* mode;  // ftp_server.py mode; null: nothing listens
  const char* password;
};
// Lets gtest print a case by its name.
void PrintTo(const FtpFault& c, std::ostream* os) { *os << c.name; }

class FtpFaultTest : public FtpUploaderTest, public ::testing::WithParamInterface<FtpFault> {};

TEST_P(FtpFaultTest, FailedRunKeepsTheQueueAndNeverBlocksTheWindow) {
  LogCapture log(home / "log");
  const FtpFault& c = GetParam();
  std::optional<PyServer> server;
  // Without a mode no server starts, and the port comes from DeadPort().
  if (c.mode) server.emplace("ftp_server.py", QStringList{"--home", Path(ftpHome), "--mode", c.mode});
  option.FTPPort = server ? server->port() : DeadPort();
  option.FTPPswd = QString::fromUtf8(c.password);
  // The large first picture heads the queue. After the failed run it must still be at the front.
  Queue(QStringLiteral("080000(1).JPG"), nullptr, 300'000);
  Queue(QStringLiteral("080001(1).JPG"));

  TFtpUploader ftp(queue, limits);
  ftp.ApplyFtpSettings(option);
  QSignalSpy uploaded(&ftp, &TFtpUploader::PictureUploaded);
  QSignalSpy finished(&ftp, &TFtpUploader::RunFinished);
  const auto start = std::chrono::steady_clock::now();
  ftp.tmrFTPTimer(option);
  ftp.tmrFTPTimer(option);  // a tick during the run does nothing
  // The UI thread is back at once, whatever the server does.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  ASSERT_TRUE(finished.wait(20'000));
  // Exactly one RunFinished shows that the second tick started no second run.
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(uploaded.count(), 0);
  ASSERT_EQ(queue.Count(), 2);
  EXPECT_EQ(queue.Peek(1).front(), Path(pics / "080000(1).JPG"));
  // The failure must be written to the debug log under the tmrFTPTimer heading.
  EXPECT_TRUE(log.Text().contains(QStringLiteral("tmrFTPTimer异常:"))) << log.Text().toStdString();
}

// Five servers: nothing listening, refusing, wrong password, silent after login, and hanging up
// during the transfer. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Servers, FtpFaultTest,
                         ::testing::Values(FtpFault{"Down", nullptr, "secret"},
                                           FtpFault{"Refusing", "refuse", "secret"},
                                           FtpFault{"WrongPassword", "normal", "wrong"},
                                           FtpFault{"SilentAtLogin", "stall", "secret"},
                                           FtpFault{"HangsUpInTransfer", "drop-data", "secret"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpUploaderTest, DestroyingCutsOffARunAtOnce) {
  PyServer server("ftp_server.py", {"--home", Path(ftpHome), "--mode", "stall"});
  option.FTPPort = server.port();
  Queue(QStringLiteral("080000(1).JPG"));
  // Limits of 30,000 and 60 leave the stalled login far from any timeout, so only the destruction
  // can end it.
  auto ftp = std::make_unique<TFtpUploader>(queue, TransferLimits{30'000, 60, 60, {}, {}});
  ftp->ApplyFtpSettings(option);
  ftp->tmrFTPTimer(option);
  ASSERT_TRUE(ftp->Running());
  // The server says when the password has arrived: the run is then in its login wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(ftpHome / "login-stalled"); }, 20'000));
  const auto start = std::chrono::steady_clock::now();
  // Destroying the uploader during the login wait must return within a second and leave the
  // picture in the queue.
  ftp.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(queue.Count(), 1);
}

}  // namespace
}  // namespace vigil::test
