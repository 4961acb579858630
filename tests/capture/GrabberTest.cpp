// A channel's capture engine end to end: rotation, pictures, lost and bad sources, hooks.
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <condition_variable>
#include <mutex>

#include "CaptureTestSupport.h"
#include "TempHome.h"
#include "platform/capture/AudioInput.h"
#include "platform/capture/Grabber.h"
#include "platform/capture/VirtualCamera.h"

using namespace vigil;
using namespace vigil::capture;
using test::WaitUntil;

namespace {

constexpr int kW = 384, kH = 288;  // wide enough for the 24 counter blocks

SourceInfo CountingCamera() {
  SourceInfo s = VirtualCamera(3);
  s.virt.burn_counter = true;
  s.virt.drop_late = false;  // every frame, so a gap can only come from the recorder
  return s;
}

// Consecutive files of one recording hold every frame exactly once, in order.
TEST(Grabber, FileSwitchKeepsEveryFrameExactlyOnce) {
  test::TempHome home;
  Grabber g(1);
  g.SetSource(CountingCamera());
  g.SetCaptureSize(kW, kH, 25);
  test::QueuedSpy started(&g, &Grabber::RecordingStarted);
  test::QueuedSpy closed(&g, &Grabber::RecordingClosed);
  std::vector<std::filesystem::path> files = {home / "a(1).AVI", home / "b(1).AVI", home / "c(1).AVI"};

  ASSERT_TRUE(g.StartRecording({files[0], kXvidCompressor, -1}));
  for (size_t i = 0; i < files.size(); ++i) {
    // Counted from the moment the encoder opened file i: frames still queued for the
    // previous file when the switch was asked for must not count for this one.
    ASSERT_TRUE(WaitUntil([&] { return started.size() == static_cast<qsizetype>(i) + 1; }));
    const int64_t at = g.stats().recorded;
    ASSERT_TRUE(WaitUntil([&] { return g.stats().recorded >= at + 20; }));
    if (i + 1 < files.size()) ASSERT_TRUE(g.SetRecordingFileName(files[i + 1]));
  }
  g.StopRecording();
  ASSERT_TRUE(WaitUntil([&] { return closed.size() == 3; }));
  EXPECT_EQ(started.size(), 3);
  EXPECT_EQ(g.state(), ChannelState::Previewing);
  g.Stop();

  std::vector<long long> all;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    EXPECT_EQ(closed[static_cast<int>(i)][1].toString().toStdString(), files[i].string());
    EXPECT_TRUE(closed[static_cast<int>(i)][3].toBool());
    auto counters = test::DecodeCounters(files[i], kW, kH);
    EXPECT_EQ(static_cast<long long>(counters.size()), closed[static_cast<int>(i)][2].toLongLong());
    const auto streams = test::Probe(files[i]);
    const test::StreamProbe* v = test::VideoStream(streams);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->frames, static_cast<long long>(counters.size()));
    EXPECT_EQ(v->tag, "XVID");
    EXPECT_GE(counters.size(), 20u);
    all.insert(all.end(), counters.begin(), counters.end());
  }
  for (size_t i = 1; i < all.size(); ++i) ASSERT_EQ(all[i], all[i - 1] + 1) << "at frame " << i;
  EXPECT_EQ(static_cast<int64_t>(all.size()), g.stats().recorded);
}

bool DecodesAsJpeg(const std::filesystem::path& file, int& w, int& h) {
  QImage image;
  if (!image.load(QString::fromStdString(file.string()), "JPG")) return false;
  w = image.width();
  h = image.height();
  return true;
}

// Single pictures and bursts of each format: every file decodes at the capture size.
TEST(Grabber, SnapshotsAndBurstsDecode) {
  test::TempHome home;
  Grabber g(2);
  g.SetSource(VirtualCamera(2));
  g.SetCaptureSize(320, 240, 25);
  EXPECT_FALSE(g.CaptureFrameTo(home / "stopped.JPG", PictureFormat::Jpeg)) << "refused while stopped";
  g.StartPreview();
  test::QueuedSpy captured(&g, &Grabber::FrameCaptured);
  struct Case {
    PictureFormat format;
    const char* ext;
    int count;
  } cases[] = {{PictureFormat::Jpeg, ".JPG", 1}, {PictureFormat::Bmp, ".BMP", 1}, {PictureFormat::Jpeg, ".JPG", 3},
               {PictureFormat::Bmp, ".BMP", 3}};
  int burst = 0, expected = 0;
  for (const auto& c : cases) {
    ++burst;
    for (int k = 1; k <= c.count; ++k) {
      auto file = home / ("20090517080409(2)-" + std::to_string(burst * 10 + k) + c.ext);
      ASSERT_TRUE(WaitUntil([&] { return g.CaptureFrameTo(file, c.format); }));
      ++expected;
      if (k == 1) {
        EXPECT_FALSE(g.CaptureFrameTo(home / "second.JPG", c.format)) << "refused while pending";
      }
      ASSERT_TRUE(WaitUntil([&] { return captured.size() == expected; }));
      EXPECT_TRUE(captured.last()[2].toBool());
      int w = 0, h = 0;
      if (c.format == PictureFormat::Jpeg) {
        EXPECT_TRUE(DecodesAsJpeg(file, w, h)) << file;
      } else {
        QImage img(QString::fromStdString(file.string()), "BMP");
        w = img.width();
        h = img.height();
      }
      EXPECT_EQ(w, 320);
      EXPECT_EQ(h, 240);
    }
  }
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(home.path()))
    files += e.path().filename().string().rfind("20090517080409(2)-", 0) == 0;
  EXPECT_EQ(files, 8u);
  EXPECT_FALSE(std::filesystem::exists(home / "second.JPG"));
  EXPECT_FALSE(std::filesystem::exists(home / "stopped.JPG"));
}

// A stream that ends closes its file playable, says so, and comes back by itself.
TEST(Grabber, StreamThatStopsClosesTheFileAndComesBack) {
  test::TempHome home;
  Grabber g(4);
  SourceInfo s = *ParseExtraSource(QStringLiteral("lavfi:testsrc2=size=320x240:rate=25:duration=1.2"),
                                   QStringLiteral("short"));
  g.SetSource(s);
  g.SetCaptureSize(320, 240, 25);
  int named = 0;
  g.SetRecordingNamer([&] { return home / ("again" + std::to_string(++named) + "(4).AVI"); });
  test::QueuedSpy lost(&g, &Grabber::SourceLost);
  test::QueuedSpy restored(&g, &Grabber::SourceRestored);
  test::QueuedSpy started(&g, &Grabber::RecordingStarted);
  test::QueuedSpy closed(&g, &Grabber::RecordingClosed);
  ASSERT_TRUE(g.StartRecording({home / "first(4).AVI", 5, -1}));
  ASSERT_TRUE(WaitUntil([&] { return lost.size() >= 1; }));
  EXPECT_TRUE(lost[0][1].toString().contains(QStringLiteral("short")));
  ASSERT_GE(closed.size(), 1);
  EXPECT_TRUE(closed[0][3].toBool());
  ASSERT_TRUE(WaitUntil([&] { return restored.size() >= 1 && started.size() >= 2; }));
  EXPECT_EQ(started[1][1].toString().toStdString(), (home / "again1(4).AVI").string());
  const int64_t at = g.stats().recorded;
  ASSERT_TRUE(WaitUntil([&] { return g.stats().recorded >= at + 10 || lost.size() >= 2; }));
  g.Stop();
  for (const char* name : {"first(4).AVI", "again1(4).AVI"}) {
    SCOPED_TRACE(name);
    const auto streams = test::Probe(home / name);
    const test::StreamProbe* v = test::VideoStream(streams);
    ASSERT_NE(v, nullptr);
    EXPECT_GT(v->frames, 5);
  }
}

// A source that cannot be opened is reported by name; another channel runs on.
TEST(Grabber, BadSourceIsReportedAndOtherChannelsRunOn) {
  test::ExpectFfmpegErrors();  // the refused connection
  Grabber bad(5), good(6);
  bad.SetSource(*ParseExtraSource(QStringLiteral("http://127.0.0.1:9/none.mjpg"), QStringLiteral("门口")));
  good.SetSource(VirtualCamera(6));
  good.SetCaptureSize(320, 240, 25);
  test::QueuedSpy errors(&bad, &Grabber::ErrorOccurred);
  bad.StartPreview();
  good.StartPreview();
  ASSERT_TRUE(WaitUntil([&] { return errors.size() >= 1; }));
  QString message = errors[0][1].toString();
  EXPECT_TRUE(message.contains(QStringLiteral("门口"))) << message.toStdString();
  EXPECT_TRUE(message.contains(QStringLiteral("127.0.0.1:9"))) << message.toStdString();
  const int64_t at = good.stats().frames;
  EXPECT_TRUE(WaitUntil([&] { return good.stats().frames > at + 10; }));
  EXPECT_EQ(bad.stats().frames, 0);
  EXPECT_EQ(errors.size(), 1) << "reported once, not at every retry";
}

class CountingMotion : public MotionHook {
 public:
  std::optional<MotionResult> OnFrame(const Frame& f) override {
    ++seen;
    if (f.number % 5 != 0) return std::nullopt;
    return MotionResult{f.number % 10 == 0, 0.5};
  }
  std::atomic<int> seen{0};
};

// The frame path: overlay and alarm frame drawn into the picture, hooks called, events queued.
TEST(Grabber, FramePathDrawsAndCallsItsHooks) {
  Grabber g(7);
  g.SetSource(VirtualCamera(7));
  g.SetCaptureSize(320, 240, 25);
  g.SetAlarmFrame(true, QRect(2, 2, 318, 238));
  TextOverlay overlay;
  overlay.enabled = true;
  overlay.text = QStringLiteral("%sys_time[yyyy-mm-dd hh:nn:ss]%\r\n大门");
  overlay.right = 315;
  overlay.colour_bgr = 0x00ff00;  // green
  g.SetTextOverlay(overlay);
  auto motion = std::make_shared<CountingMotion>();
  g.SetMotionHook(motion);
  std::atomic<int64_t> remoteLast{0};
  std::atomic<int> remoteCalls{0};
  g.SetRemoteFrameHandler([&](int channel, int64_t number, const Frame& f) {
    EXPECT_EQ(channel, 7);
    EXPECT_EQ(f.width, 320);
    remoteLast = number;
    ++remoteCalls;
  });
  test::QueuedSpy moved(&g, &Grabber::MotionDetected), still(&g, &Grabber::MotionNotDetected);
  test::QueuedSpy ready(&g, &Grabber::FrameReady), previewing(&g, &Grabber::PreviewStarted);
  g.StartPreview();
  ASSERT_TRUE(WaitUntil([&] { return moved.size() >= 2 && still.size() >= 2; }));
  EXPECT_EQ(previewing.size(), 1);
  EXPECT_EQ(g.state(), ChannelState::Previewing);
  ConstFramePtr f = g.LatestFrame();
  ASSERT_TRUE(f);
  const uint8_t* corner = f->row(3) + 3 * 3;
  EXPECT_EQ(corner[2], 255);  // red alarm frame
  EXPECT_EQ(corner[1], 0);
  int green = 0;
  for (int y = 5; y < 60; ++y)
    for (int x = 160; x < 315; ++x) {
      const uint8_t* p = f->row(y) + x * 3;
      green += p[1] > 200 && p[0] < 60 && p[2] < 60;
    }
  EXPECT_GT(green, 50) << "overlay text drawn at the top right";
  EXPECT_GE(motion->seen.load(), 10);
  EXPECT_GE(remoteCalls.load(), 10);
  // Preview notifications do not pile up while nobody reads the slot.
  const int before = static_cast<int>(ready.size());
  const int64_t frames = g.stats().frames;
  ASSERT_TRUE(WaitUntil([&] { return g.stats().frames > frames + 10; }));
  QCoreApplication::processEvents();
  EXPECT_LE(ready.size(), before + 1);
  g.Stop();
  EXPECT_EQ(g.state(), ChannelState::Stopped);
  EXPECT_FALSE(g.LatestFrame());
}

// Sound from an input that is not there: the video is recorded alone, with a debug line.
TEST(Grabber, MissingSoundInputRecordsVideoOnly) {
  test::TempHome home;
  Grabber g(8);
  g.SetSource(VirtualCamera(8));
  g.SetCaptureSize(320, 240, 25);
  test::QueuedSpy debug(&g, &Grabber::DebugLine);
  test::QueuedSpy closed(&g, &Grabber::RecordingClosed);
  ASSERT_TRUE(g.StartRecording({home / "mute(8).AVI", 5, 999}));
  ASSERT_TRUE(WaitUntil([&] { return g.stats().recorded >= 10; }));
  g.StopRecording();
  ASSERT_TRUE(WaitUntil([&] { return closed.size() == 1; }));
  g.Stop();
  ASSERT_GE(debug.size(), 1);
  EXPECT_TRUE(debug[0][1].toString().contains(QStringLiteral("无声音")));
  auto streams = test::Probe(home / "mute(8).AVI");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].frames, closed[0][2].toLongLong());
}

// Sound from a real ALSA input (the "null" device gives silence) lands in the same file.
TEST(Grabber, SoundInputRecordedIntoTheFile) {
  auto inputs = ListAudioInputs();
  auto it = std::find_if(inputs.begin(), inputs.end(), [](const auto& i) { return i.device == "null"; });
  if (it == inputs.end()) GTEST_SKIP() << "no ALSA null device";
  test::TempHome home;
  Grabber g(9);
  g.SetSource(VirtualCamera(9));
  g.SetCaptureSize(320, 240, 25);
  test::QueuedSpy closed(&g, &Grabber::RecordingClosed);
  ASSERT_TRUE(g.StartRecording({home / "sound(9).AVI", 5, static_cast<int>(it - inputs.begin())}));
  ASSERT_TRUE(WaitUntil([&] { return g.stats().recorded >= 25; }));
  g.StopRecording();
  ASSERT_TRUE(WaitUntil([&] { return closed.size() == 1; }));
  g.Stop();
  auto streams = test::Probe(home / "sound(9).AVI");
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(test::VideoStream(streams)->frames, closed[0][2].toLongLong());
}

// A refused compressor: clear message, no file, the channel stays as it was.
TEST(Grabber, RefusedCompressorWritesNothing) {
  test::ExpectFfmpegErrors();  // the encoder's refusal of the size
  test::TempHome home;
  Grabber g(3);
  g.SetSource(VirtualCamera(3));
  g.SetCaptureSize(640, 480, 25);
  QString error;
  QSignalSpy errors(&g, &Grabber::ErrorOccurred);
  EXPECT_FALSE(g.StartRecording({home / "x(3).AVI", 3, -1}, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("H.263"))) << error.toStdString();
  EXPECT_EQ(errors.size(), 1);
  EXPECT_FALSE(g.running());
  EXPECT_FALSE(std::filesystem::exists(home / "x(3).AVI"));
}

// Motion reports switch the alarm frame off (or on) twice a second; only a real change
// makes the capture thread take its settings again.
TEST(Grabber, RepeatedAlarmFrameSwitchDoesNotReloadSettings) {
  Grabber g(2);
  g.SetSource(VirtualCamera(2));
  g.SetCaptureSize(160, 120, 25);
  g.SetAlarmFrame(false, QRect(2, 2, 158, 118));
  g.StartPreview();
  ASSERT_TRUE(WaitUntil([&] { return g.stats().frames >= 2; }));
  const int64_t reloads = g.stats().settings_reloads;
  EXPECT_EQ(reloads, 1) << "the first frame takes the settings";
  for (int i = 0; i < 20; ++i) {
    g.SetAlarmFrame(false);
    g.SetAlarmFrame(false, QRect(2, 2, 158, 118));
  }
  int64_t frames = g.stats().frames;
  ASSERT_TRUE(WaitUntil([&] { return g.stats().frames >= frames + 3; }));
  EXPECT_EQ(g.stats().settings_reloads, reloads);
  g.SetAlarmFrame(true);
  frames = g.stats().frames;
  ASSERT_TRUE(WaitUntil([&] { return g.stats().frames >= frames + 3; }));
  EXPECT_EQ(g.stats().settings_reloads, reloads + 1);
  g.Stop();
}

// One encode that takes long (here: the encoder thread held up until released) does not
// hold the capture up. A live camera goes on and loses only the oldest waiting frames; a
// source that is not live waits, and every frame arrives.
TEST(Grabber, SlowEncoderDropsOldestOfLiveSourceAndHoldsOtherSources) {
  for (bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "not live");
    Grabber g(3);
    SourceInfo s = VirtualCamera(3);
    s.virt.drop_late = live;
    g.SetSource(s);
    g.SetCaptureSize(160, 120, 50);
    std::mutex mutex;
    std::condition_variable released;
    bool hold = true;
    std::vector<int64_t> seen;
    g.SetRemoteFrameHandler([&](int, int64_t number, const Frame&) {
      std::unique_lock lock(mutex);
      seen.push_back(number);
      released.wait(lock, [&] { return !hold; });
    });
    g.StartPreview();
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard lock(mutex);
      return !seen.empty();
    }));
    if (live) {
      // The capture goes on while the encoder stands still: the preview keeps moving.
      // One in the encoder, four queued, five more: the queue itself has dropped the oldest
      // (counted apart from the camera's own skips, which a loaded machine adds).
      ASSERT_TRUE(WaitUntil([&] { return g.stats().frames >= 10 && g.stats().queue_dropped >= 5; }));
      ConstFramePtr a = g.LatestFrame();
      ASSERT_TRUE(WaitUntil([&] { return g.LatestFrame() != a; }));
    } else {
      const int64_t at = g.stats().frames;
      QTest::qWait(300);  // 15 frame periods: the capture stops after the queue is full
      EXPECT_LE(g.stats().frames, at + 8);
      EXPECT_EQ(g.stats().dropped, 0);
    }
    const int64_t framesAtRelease = g.stats().frames;
    {
      std::lock_guard lock(mutex);
      hold = false;
    }
    released.notify_all();
    ASSERT_TRUE(WaitUntil([&] { return g.stats().frames >= framesAtRelease + 10; }));
    g.Stop();
    std::lock_guard lock(mutex);
    ASSERT_GE(seen.size(), 2u);
    for (size_t i = 1; i < seen.size(); ++i) ASSERT_GT(seen[i], seen[i - 1]);
    if (live) {
      EXPECT_GT(seen[1], seen[0] + 1) << "the frames in between were dropped";
      EXPECT_LE(g.stats().frames - static_cast<int64_t>(seen.size()), g.stats().dropped)
          << "every frame is encoded or counted as dropped";
    } else {
      for (size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i], seen[i - 1] + 1);
      EXPECT_EQ(static_cast<int64_t>(seen.size()), g.stats().frames);
    }
  }
}

// Motion reported at frame 20 while the UI thread is busy: the alarm picture asked for
// later is still frame 21, the one after the motion, with the alarm frame switched on with
// it; a snapshot asked at the same time takes the next frame to come.
class MotionAtFrame : public MotionHook {
 public:
  std::optional<MotionResult> OnFrame(const Frame& f) override {
    if (f.number == 20) return MotionResult{true, 1.0};
    return std::nullopt;
  }
};

TEST(Grabber, AlarmPictureIsTheFrameAfterTheMotionHoweverLateItIsAsked) {
  test::TempHome home;
  Grabber g(4);
  g.SetSource(CountingCamera());
  g.SetCaptureSize(kW, kH, 25);
  const QRect alarmRect(2, 2, kW - 2, kH - 2);
  g.SetAlarmFrame(false, alarmRect);
  g.SetMotionHook(std::make_shared<MotionAtFrame>());
  test::QueuedSpy moved(&g, &Grabber::MotionDetected);
  test::QueuedSpy captured(&g, &Grabber::FrameCaptured);
  g.StartPreview();
  ASSERT_TRUE(WaitUntil([&] { return moved.size() == 1 && g.stats().frames >= 30; }));
  g.SetAlarmFrame(true);
  ASSERT_TRUE(g.CaptureFrameTo(home / "alarm.BMP", PictureFormat::Bmp, 90, FrameChoice::AfterMotion));
  ASSERT_TRUE(WaitUntil([&] { return captured.size() == 1; }));
  ASSERT_TRUE(g.CaptureFrameTo(home / "after.BMP", PictureFormat::Bmp, 90, FrameChoice::AfterMotion));
  ASSERT_TRUE(WaitUntil([&] { return captured.size() == 2; }));
  const int64_t asked = g.stats().frames;
  ASSERT_TRUE(g.CaptureFrameTo(home / "snap.BMP", PictureFormat::Bmp, 90, FrameChoice::Next));
  ASSERT_TRUE(WaitUntil([&] { return captured.size() == 3; }));
  g.Stop();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(captured[i][2].toBool());

  auto load = [&](const char* name) {
    QImage image(QString::fromStdString((home / name).string()), "BMP");
    return image.convertToFormat(QImage::Format_BGR888);
  };
  const QImage alarm = load("alarm.BMP");
  ASSERT_FALSE(alarm.isNull());
  // Frame numbers start at 1, the burnt counter at 0.
  EXPECT_EQ(ReadBurntCounter(alarm.constBits(), alarm.width(), alarm.height(), alarm.bytesPerLine()), 20);
  EXPECT_EQ(alarm.pixelColor(3, 3), QColor(255, 0, 0)) << "red alarm frame";
  const QImage after = load("after.BMP");
  EXPECT_GT(ReadBurntCounter(after.constBits(), after.width(), after.height(), after.bytesPerLine()), 20)
      << "the motion frame is written once; a second picture takes the next frame";
  const QImage snap = load("snap.BMP");
  EXPECT_GE(ReadBurntCounter(snap.constBits(), snap.width(), snap.height(), snap.bytesPerLine()), asked);
}

}  // namespace
