// The player's decoding on files the recorder wrote: every compressor with and without
// sound, seeking, a file cut by SIGKILL and a file still being written.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include "PlaybackFixture.h"
#include "QtTestApp.h"
#include "TempHome.h"
#include "platform/playback/MediaDecoder.h"
#include "playback/MediaPlayer.h"

using namespace vigil;
using namespace vigil::playback;

namespace {

// One recorder configuration to check: the recorder's compressor number, the codec name the
// decoder must report for it, whether a tone is recorded alongside the pictures, and the frame
// size, which is 320 by 240 unless the case gives another.
struct Case {
  int compressor;
  const char* codec;
  bool sound;
  int width = 320, height = 240;
};

// The mpeg4 and h264 cases appear twice and differ only in sound, so the codec plus a "_sound" or
// "_mute" suffix keeps every instantiated test name distinct, e.g. "mpeg4_sound".
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.codec) + (info.param.sound ? "_sound" : "_mute");
}

// Totals gathered by DecodeAll; lastPts starts at -1 so that a first picture stamped 0 ms still
// passes the strictly-increasing check.
struct Decoded {
  long long frames = 0;
  long long keyFrames = 0;
  int64_t lastPts = -1;
  int64_t audioBytes = 0;
  QImage first;
};

// Calls Next until End, adding audio chunk sizes and counting video pictures and key pictures; an
// Error step both fails the test and ends the loop, so a broken stream stops the walk instead of
// repeating the same error.
Decoded DecodeAll(MediaDecoder& d) {
  Decoded out;
  VideoPicture pic;
  AudioChunk audio;
  QString error;
  for (;;) {
    const auto step = d.Next(pic, audio, true, error);
    if (step == MediaDecoder::Step::End) break;
    EXPECT_NE(step, MediaDecoder::Step::Error) << error.toStdString();
    if (step == MediaDecoder::Step::Error) break;
    if (step == MediaDecoder::Step::Audio) out.audioBytes += audio.pcm.size();
    if (step != MediaDecoder::Step::Video) continue;
    // pic is refilled on every step, so the first image is copied out to stay valid after the
    // loop.
    if (out.frames == 0) out.first = pic.image.copy();
    ++out.frames;
    // pic.key is a bool, so it adds 0 or 1.
    out.keyFrames += pic.key;
    EXPECT_GT(pic.pts_ms, out.lastPts) << "pictures come in time order";
    out.lastPts = pic.pts_ms;
  }
  return out;
}

class RecorderFiles : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override { test::TestApp(); }
};

// Checks the decoder's header facts and full decode against ffprobe's independent count, then
// seeks forward and backward and checks where each seek lands.
TEST_P(RecorderFiles, DecodesEveryFrameForTheDurationFfprobeSeesAndSeeksToAKeyFrame) {
  const Case c = GetParam();
  test::TempHome home;
  const auto file = home / "120501(1).AVI";
  std::string error;
  // MakeRecording prefixes its message with "skip:" when this machine lacks the encoder, which
  // turns into a skipped test rather than a failure.
  if (!test::MakeRecording(file, {c.compressor, c.width, c.height, 75, c.sound}, error)) {
    if (error.starts_with("skip:")) GTEST_SKIP() << error;
    FAIL() << error;
  }
  const test::ProbeCount probe = test::ProbeVideo(file);
  ASSERT_EQ(probe.frames, 75);

  QString message;
  auto d = MediaDecoder::Open(file, message);
  ASSERT_TRUE(d) << message.toStdString();
  const MediaInfo info = d->info();
  EXPECT_TRUE(info.indexed);
  EXPECT_EQ(info.codec, QString::fromLatin1(c.codec));
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
  // 25 frames a second means 40 ms per frame, the unit behind the tolerances and timestamps below.
  EXPECT_DOUBLE_EQ(info.fps, 25.0);
  EXPECT_EQ(info.has_audio, c.sound);
  EXPECT_EQ(probe.audio, c.sound);
  EXPECT_NEAR(info.duration_ms, probe.duration_s * 1000, 40) << "within one frame of ffprobe";

  const Decoded all = DecodeAll(*d);
  EXPECT_EQ(all.frames, probe.frames);
  // 75 frames at 40 ms each put the last picture at 74 * 40 = 2960 ms, since the first is at 0.
  EXPECT_EQ(all.lastPts, 74 * 40);
  // With a key frame every second, 75 frames have key frames at about 0, 1000 and 2000 ms, so at
  // least three.
  EXPECT_GE(all.keyFrames, 3) << "one key frame a second";
  EXPECT_EQ(all.first.size(), QSize(c.width, c.height));
  // One frame's worth of sound is 48000 / 25 = 1920 stereo samples of 2 bytes each, 7680 bytes; 75
  // frames give 576000 bytes, with one frame's worth of slack either way.
  if (c.sound) EXPECT_NEAR(all.audioBytes, 75 * 1920 * 4, 1920 * 4) << "three seconds of 48 kHz stereo";
  else EXPECT_EQ(all.audioBytes, 0);

  // The targets jump back and forth and include 0 and 2960, the last picture's time. Seeking to
  // 1500 should, for example, land on a key picture after 500 ms and at or before 1500 ms.
  for (const int64_t target : {1500, 2960, 600, 0, 2000}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(d->Seek(target, message)) << message.toStdString();
    VideoPicture pic;
    AudioChunk audio;
    MediaDecoder::Step step;
    // Audio chunks that come before the first picture after the seek are skipped; the first
    // non-audio step must be a picture.
    while ((step = d->Next(pic, audio, false, message)) == MediaDecoder::Step::Audio) {
    }
    ASSERT_EQ(step, MediaDecoder::Step::Video);
    EXPECT_LE(pic.pts_ms, target);
    EXPECT_GT(pic.pts_ms, target - 1000) << "within one key-frame interval (1 s)";
    EXPECT_TRUE(pic.key);
  }
}

// Nine cases in total, with h263 the only one at 352 by 288.
INSTANTIATE_TEST_SUITE_P(Compressors, RecorderFiles,
                         testing::Values(Case{0, "rawvideo", false}, Case{1, "mjpeg", true},
                                         Case{2, "msmpeg4v2", false}, Case{3, "h263", true, 352, 288},
                                         Case{4, "ffv1", false}, Case{5, "mpeg4", false}, Case{5, "mpeg4", true},
                                         Case{6, "h264", false}, Case{6, "h264", true}),
                         CaseName);

// The recorder helper in a child process, printing how many frames it has written.
struct Recording {
  // Child process running the record helper on one file.
  QProcess process;
  // Last count the helper printed; it changes only while Qt events are being processed, because it
  // is updated from the output signal.
  long long frames = 0;
  explicit Recording(const std::filesystem::path& file) {
    // Connected before start so no output line is lost. Each complete line of the form "frames N"
    // sets the count, and mid(7) drops the 7-character "frames " prefix.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
      while (process.canReadLine()) {
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        if (line.startsWith(QLatin1String("frames "))) frames = line.mid(7).toLongLong();
      }
    });
    process.start(QString::fromStdString(test::RecordHelper()), {QString::fromStdString(file.string())});
  }
  // QProcess::kill sends SIGKILL on Unix, so leaving the scope cuts the file with no orderly
  // close; waiting afterwards makes sure the writer has stopped before the file is examined.
  ~Recording() {
    process.kill();
    process.waitForFinished();
  }
};

TEST(CutRecording, KilledRecorderLeavesAFileThatPlaysToTheCutWithAMessage) {
  test::TestApp();
  test::TempHome home;
  const auto file = home / "080409(1).AVI";
  {
    Recording rec(file);
    // Waits up to 30 s for at least 60 frames to be reported before the recorder is killed.
    ASSERT_TRUE(test::WaitFor([&] { return rec.frames >= 60; }, 30000));
  }  // SIGKILL
  const test::ProbeCount probe = test::ProbeVideo(file);
  // Only a lower bound is checked here; ffprobe's own count is the reference for the checks that
  // follow.
  ASSERT_GT(probe.frames, 10);

  QString message;
  auto d = MediaDecoder::Open(file, message);
  ASSERT_TRUE(d) << message.toStdString();
  // An unfinished file has no index, so the decoder must work from the stream alone.
  EXPECT_FALSE(d->info().indexed);
  EXPECT_EQ(d->info().frames, probe.frames);
  EXPECT_NEAR(d->info().duration_ms, probe.duration_s * 1000, 40);
  const Decoded all = DecodeAll(*d);
  EXPECT_EQ(all.frames, probe.frames) << "plays up to the cut";
  ASSERT_TRUE(d->Seek(d->info().duration_ms / 2, message)) << "seeking works without an index";

  // Found after the power came back: the file is old by then.
  QFile f(QString::fromStdString(file.string()));
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  // Ten minutes in the past, so the player treats the file as finished; the growing test below
  // uses a fresh file that the player follows instead.
  ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-600), QFileDevice::FileModificationTime));
  f.close();
  TMediaPlayer player;
  // Unpaced, the player shows frames as fast as it can decode them, so the whole file finishes
  // well inside the 20 s wait.
  player.SetPaced(false);
  QSignalSpy notices(&player, &TMediaPlayer::Notice);
  QSignalSpy finished(&player, &TMediaPlayer::Finished);
  player.Open(f.fileName());
  ASSERT_TRUE(test::WaitFor([&] { return finished.count() == 1; }, 20000));
  EXPECT_EQ(player.FramesShown(), probe.frames);
  // Exactly one notice is expected, and its text must contain the phrase the player uses for a
  // file that ended abnormally.
  ASSERT_EQ(notices.count(), 1);
  EXPECT_TRUE(notices[0][0].toString().contains(QStringLiteral("没有正常结束"))) << notices[0][0].toString().toStdString();
  EXPECT_FALSE(player.Following());
}

// The recorder stays alive for the whole test, so the file keeps growing while it plays; the
// destructor kills the recorder at the end.
TEST(GrowingRecording, FileBeingRecordedPlaysOnPastWhatWasOnDiskAtOpen) {
  test::TestApp();
  test::TempHome home;
  const auto file = home / "090000(2).AVI";
  Recording rec(file);
  ASSERT_TRUE(test::WaitFor([&] { return rec.frames >= 50; }, 30000));
  TMediaPlayer player;
  player.SetSoundEnabled(false);
  QSignalSpy notices(&player, &TMediaPlayer::Notice);
  player.Open(QString::fromStdString(file.string()));
  ASSERT_TRUE(test::WaitFor([&] { return player.state() == TMediaPlayer::State::Playing; }, 10000));
  EXPECT_TRUE(player.Following());
  ASSERT_EQ(notices.count(), 1);
  EXPECT_TRUE(notices[0][0].toString().contains(QStringLiteral("正在录制"))) << notices[0][0].toString().toStdString();
  // Frames known when the file was opened; every later frame is read from the part written after
  // opening.
  const qint64 atOpen = player.info().frames;
  ASSERT_GT(atOpen, 0);
  // Paced at 25 per second it reaches the old end after about two seconds and goes on.
  EXPECT_TRUE(test::WaitFor([&] { return player.FramesShown() > atOpen + 25; }, 20000))
      << player.FramesShown() << " shown, " << atOpen << " on disk at open";
  // At 40 ms per frame, 50 frames known at open would be 2000 ms; the reported length must pass
  // that.
  EXPECT_GT(player.duration(), atOpen * 40) << "the known length grows";
  EXPECT_EQ(player.state(), TMediaPlayer::State::Playing);
}

}  // namespace

namespace {

// Sound goes to the default output when there is one; without one the pictures still play.
TEST(SoundRecording, PlaysToItsEndWithSoundOn) {
  test::TestApp();
  test::TempHome home;
  const auto file = home / "101010(1).AVI";
  std::string error;
  // Thirty frames of compressor 5 with a tone.
  ASSERT_TRUE(test::MakeRecording(file, {5, 320, 240, 30, true}, error)) << error;
  TMediaPlayer player;
  QSignalSpy finished(&player, &TMediaPlayer::Finished);
  player.Open(QString::fromStdString(file.string()));
  ASSERT_TRUE(test::WaitFor([&] { return finished.count() == 1; }, 15000));
  EXPECT_EQ(player.FramesShown(), 30);
  EXPECT_TRUE(player.info().has_audio);
  // The last of 30 frames sits at 29 * 40 = 1160 ms.
  EXPECT_EQ(player.position(), 29 * 40);
}

}  // namespace
