// vigil-viewer --headless against a hostile station: a zellnet peer on a NAT channel that
// answers LOGIN OK and then sends frames of all nine cameras as fast as its link carries
// them. The viewer keeps only the cameras it asked for, at most --max-fps frames of each in a
// second, stops at --max-mb, and watches an hour at the most.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <map>

#include "HubProcess.h"
#include "QtTestApp.h"
#include "remote/NatSerial.h"
#include "zellnet.h"

namespace vigil::viewer {
namespace {

// HostileStation is a zellnet peer logged in to the hub with the NAT login serial. Its callback
// answers the viewer's login, and from then on a 1 ms timer keeps the send ring full. Because
// `this` is handed to NKCreate as the callback's user value, the object must stay at one address
// for as long as the handle lives.
class HostileStation {
 public:
  explicit HostileStation(const QString& hub) : frame_(300, '\x55') {
    frame_[0] = '\xff';
    frame_[1] = '\xd8';
    // The instance pointer goes in as the uintptr_t user value, and Callback casts it back, so
    // HostileStation is neither copied nor moved.
    handle_ = NKCreate(&HostileStation::Callback, reinterpret_cast<uintptr_t>(this));
    NKLogin(handle_, hub.toLatin1().constData(), remote::kNatLoginSerial);
    // The timer is only wired here, not started: Callback starts it when a LOGIN arrives and stops
    // it on a disconnect.
    QObject::connect(&pump_, &QTimer::timeout, [this] { Flood(); });
  }
  ~HostileStation() { NKDestory(handle_); }
  // This is the id the viewer receives as --nat-id. The test reads it only after loggedIn is true.
  QString Id() const { return QString::fromLatin1(NKGetStatus(handle_, NK_STATUS_ID)); }
  // Set from the callback and polled by the test through WaitFor.
  bool loggedIn = false;
  // Counts every record the send ring accepted during the whole test, across all three viewer
  // runs.
  int sent = 0;

 private:
  static void Callback(const unsigned char* pBuf, int nLen, unsigned char nType, uintptr_t user) {
    auto* self = reinterpret_cast<HostileStation*>(user);
    // A null buffer carries an event, not data: a login sets loggedIn, and a disconnect stops the
    // flood.
    if (!pBuf) {
      if (nType == NK_EVENT_LOGIN) self->loggedIn = true;
      if (nType == NK_EVENT_DISCONNECTED) self->pump_.stop();
      return;
    }
    // Only data of type 100 that starts with "LOGIN " counts, and the nLen check keeps the
    // six-byte view inside the buffer. The reply goes out on the same type. Each later viewer
    // login starts the 1 ms timer again.
    if (nType == 100 && nLen >= 6 && std::string_view(reinterpret_cast<const char*>(pBuf), 6) == "LOGIN ") {
      NKSendData(self->handle_, "LOGIN OK", 8, 100, 1);
      self->pump_.start(1);
    }
  }
  // Fills the send ring with frames of cameras 1 to 9 in turn.
  void Flood() {
    // A return of 1 means the ring took the record. The loop stops at the first refusal, and the
    // timer tries again a millisecond later. The camera number cycles: sent 0 goes to camera 1,
    // sent 8 to camera 9, and sent 9 back to camera 1.
    while (NKSendData(handle_, frame_.data(), static_cast<int>(frame_.size()), static_cast<unsigned char>(sent % 9 + 1), 1) == 1)
      ++sent;
  }

  NKHANDLE handle_ = nullptr;
  QTimer pump_;
  QByteArray frame_;
};

struct TRun {
  // Stays -1 when the viewer did not exit normally, for example when it was killed.
  int exitCode = -1;
  QString output;
  qint64 ms = 0;
};

// Runs the headless vigil-viewer found under VIGIL_BUILD_DIR, asking for cameras 1 and 2 only,
// with the test's extra flags appended. Stdout and stderr are merged into output.
TRun Watch(const QString& natId, const QString& hub, const QString& out, const QStringList& extra) {
  QProcess viewer;
  viewer.setProcessChannelMode(QProcess::MergedChannels);
  QElapsedTimer t;
  t.start();
  viewer.start(QString::fromLocal8Bit(qgetenv("VIGIL_BUILD_DIR")) + QStringLiteral("/vigil-viewer"),
               QStringList{"--headless", "--nat-id", natId, "--hub", hub, "--user", "x", "--password", "y", "--cameras",
                           "1,2", "--out", out} + extra);
  // The hostile station runs on this thread: the loop turns while the viewer works.
  if (!test::WaitFor([&] { return viewer.state() == QProcess::NotRunning; }, 90'000)) {
    // If the viewer still runs after 90 s it is killed. Its exit status is then not NormalExit, so
    // exitCode reports -1.
    viewer.kill();
    viewer.waitForFinished(10'000);
  }
  return {viewer.exitStatus() == QProcess::NormalExit ? viewer.exitCode() : -1, QString::fromUtf8(viewer.readAll()),
          t.elapsed()};
}

// Bytes the folder takes, each file rounded up to 4 KiB blocks.
qint64 DiskBytes(const QString& folder, int* files) {
  qint64 total = 0;
  *files = 0;
  for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
    it.next();
    ++*files;
    // Rounding examples: a 1-byte file counts 4096 bytes, a 4097-byte file counts 8192, and an
    // empty file still counts 4096 because of the max.
    total += std::max<qint64>(4096, (it.fileInfo().size() + 4095) / 4096 * 4096);
  }
  return total;
}

TEST(HostileStation, TheHeadlessViewerKeepsOnlyWhatItAskedForWithinItsLimits) {
  test::TestApp();
  test::HubProcess hub;
  ASSERT_TRUE(hub.started) << hub.Log().toStdString();
  HostileStation station(hub.address);
  // The station must be logged in to the hub before its id goes to the viewer.
  ASSERT_TRUE(test::WaitFor([&] { return station.loggedIn; }, 10'000));
  QTemporaryDir dir;

  // Three seconds at the viewer's default pacing, while the station floods all nine cameras.
  const TRun paced = Watch(station.Id(), hub.address, dir.filePath("paced"), {"--seconds", "3"});
  int files = 0;
  const qint64 bytes = DiskBytes(dir.filePath("paced"), &files);
  std::printf("figure: the station sent %d frames; the viewer kept %d files, %lld bytes in %lld ms\n", station.sent,
              files, static_cast<long long>(bytes), static_cast<long long>(paced.ms));
  EXPECT_EQ(paced.exitCode, 0) << paced.output.toStdString();
  // Although frames of nine cameras arrive, only the two requested cameras get folders.
  EXPECT_EQ(QDir(dir.filePath("paced")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{"cam1", "cam2"}));
  QFile csv(dir.filePath("paced/frames.csv"));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  std::map<std::pair<QByteArray, qint64>, int> perSecond;
  // Skips the header line.
  csv.readLine();
  while (!csv.atEnd()) {
    const QList<QByteArray> f = csv.readLine().trimmed().split(',');
    ASSERT_EQ(f.size(), 4);
    // Keys on the first column and on the fourth column cut into whole seconds. For example,
    // 2'500'000 divided by 1'000'000 falls in second 2.
    ++perSecond[{f[0], f[3].toLongLong() / 1'000'000}];
  }
  int busiest = 0;
  for (const auto& [key, n] : perSecond) busiest = std::max(busiest, n);
  EXPECT_LE(busiest, 60) << "a camera's frames in its busiest second";
  // The station sends more than the viewer keeps, so the viewer must say it dropped frames.
  EXPECT_TRUE(paced.output.contains(QStringLiteral("dropped"))) << paced.output.toStdString();

  // Lets the second figure count only the frames sent during the --max-mb run.
  const int sentBefore = station.sent;
  // Sixty seconds are allowed, but the 1 MB limit must stop the viewer first, with exit code 0 and
  // well under 30 s.
  const TRun full = Watch(station.Id(), hub.address, dir.filePath("full"), {"--seconds", "60", "--max-mb", "1"});
  EXPECT_EQ(full.exitCode, 0) << full.output.toStdString();
  EXPECT_LT(full.ms, 30'000) << "the viewer went on after its storage was full";
  EXPECT_TRUE(full.output.contains(QStringLiteral("the most --max-mb allows: stopping"))) << full.output.toStdString();
  // At most 1 << 20 = 1,048,576 bytes, counted in whole 4 KiB blocks.
  EXPECT_LE(DiskBytes(dir.filePath("full"), &files), 1 << 20);
  std::printf("figure: with --max-mb 1 the station sent %d frames; the viewer kept %d files and stopped after %lld ms\n",
              station.sent - sentBefore, files, static_cast<long long>(full.ms));

  // 86400 is above the 3600 limit, so the viewer refuses the argument with exit code 2 and does
  // not watch.
  const TRun day = Watch(station.Id(), hub.address, dir.filePath("day"), {"--seconds", "86400"});
  EXPECT_EQ(day.exitCode, 2);
  EXPECT_TRUE(day.output.contains(QStringLiteral("--seconds wants a number from 0 to 3600"))) << day.output.toStdString();
}

}  // namespace
}  // namespace vigil::viewer
