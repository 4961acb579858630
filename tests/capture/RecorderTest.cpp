// The AVI recorder on its own: every compressor's file as ffprobe sees it, refusals.
#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "TempHome.h"
#include "platform/capture/AviRecorder.h"
#include "platform/capture/Compressors.h"
#include "platform/capture/VirtualCamera.h"

using namespace vigil;
using namespace vigil::capture;

namespace {

struct CompressorCase {
  int index;
  const char* codec;
  const char* tag;
};

class CompressorFiles : public ::testing::TestWithParam<CompressorCase> {};

TEST_P(CompressorFiles, FileHoldsEveryFrameWithCodecTagSizeAndRate) {
  const CompressorCase c = GetParam();
  test::TempHome home;
  std::atomic<bool> stop{false};
  SourceInfo info = VirtualCamera(2);
  VirtualCameraSource camera(info, {320, 240, 25}, stop);
  // RecorderConfig is given positionally as file, compressor index, width, height, frame rate and
  // audio format; std::nullopt means the file gets no audio stream.
  RecorderConfig config{home / "clip.AVI", c.index, 320, 240, 25.0, std::nullopt};
  std::string error;
  auto recorder = AviRecorder::Open(config, error);
  // Only the libx264 compressor may skip, and only when Open's error says "not available"; any
  // other failed Open still fails at the assertion below.
  if (!recorder && std::string(FindCompressor(c.index)->encoder) == "libx264" &&
      error.find("not available") != std::string::npos)
    GTEST_SKIP() << error;
  ASSERT_TRUE(recorder) << error;
  Frame frame;
  for (int n = 0; n < 40; ++n) {
    camera.Render(n, frame);
    ASSERT_TRUE(recorder->WriteVideo(frame, error)) << error;
  }
  ASSERT_TRUE(recorder->Close(error)) << error;
  // The recorder's own frame count is checked first, then the probe counts the frames in the file
  // independently.
  EXPECT_EQ(recorder->frames(), 40);

  std::string log;
  // Probe writes its diagnostics into log; the last expectation requires the log to be empty, so
  // any complaint about the file fails the case.
  auto streams = test::Probe(config.file, &log);
  const test::StreamProbe* v = test::VideoStream(streams);
  ASSERT_NE(v, nullptr) << log;
  EXPECT_EQ(v->codec, c.codec);
  EXPECT_EQ(v->tag, c.tag);
  EXPECT_EQ(v->width, 320);
  EXPECT_EQ(v->height, 240);
  // The 25.0 in the config must appear in the file as the exact fraction "25/1".
  EXPECT_EQ(v->rate, "25/1");
  EXPECT_EQ(v->frames, 40);
  EXPECT_EQ(log, "");
}

// The name generator turns the raw tag "[0][0][0][0]" into RAW, because test names may not contain
// brackets; every other case is named by its tag, e.g. MJPG.
INSTANTIATE_TEST_SUITE_P(Compressors, CompressorFiles,
                         ::testing::Values(CompressorCase{0, "rawvideo", "[0][0][0][0]"},
                                           CompressorCase{1, "mjpeg", "MJPG"},
                                           CompressorCase{2, "msmpeg4v2", "MP42"},
                                           CompressorCase{4, "ffv1", "FFV1"},
                                           CompressorCase{5, "mpeg4", "XVID"},
                                           CompressorCase{6, "h264", "H264"}),
                         [](const auto& info) { return std::string(info.param.tag).substr(0, 4) == "[0]["
                                                           ? std::string("RAW")
                                                           : std::string(info.param.tag); });

// Colour bands come back from the file as they went in: catches a swapped red and blue, a
// full-range picture stored as limited range (or the reverse) and a shifted chroma plane,
// for the 4:2:0 formats of the same size and for a frame the recorder has to scale.
TEST(Recorder, ColoursSurviveTheConversionToTheEncodersFormat) {
  // Fields are ordered b, g, r to match the byte order the loop below writes into each pixel.
  struct Band {
    uint8_t b, g, r;
  };
  const std::vector<Band> bands = {{20, 20, 200}, {30, 190, 40}, {210, 40, 30}, {40, 40, 40}, {220, 220, 220}};
  struct Case {
    int compressor;
    int frameWidth, frameHeight;  // the recording is 320x240
  };
  // The XviD case is run both at the recording size and at 640x480, so the same encoder is checked
  // with and without scaling.
  const Case cases[] = {{kXvidCompressor, 320, 240}, {1, 320, 240}, {2, 320, 240}, {kXvidCompressor, 640, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "compressor " << c.compressor << ", frame " << c.frameWidth << "x"
                                    << c.frameHeight);
    test::TempHome home;
    RecorderConfig config{home / "bands.AVI", c.compressor, 320, 240, 25.0, std::nullopt};
    std::string error;
    auto recorder = AviRecorder::Open(config, error);
    ASSERT_TRUE(recorder) << error;
    Frame frame;
    frame.Resize(c.frameWidth, c.frameHeight);
    // Each of the five bands gets width / 5 pixels: 64 at 320 and 128 at 640. The min below puts
    // any leftover pixels into the last band.
    const int bandWidth = c.frameWidth / static_cast<int>(bands.size());
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x) {
        const Band& band = bands[static_cast<size_t>(std::min(x / bandWidth, static_cast<int>(bands.size()) - 1))];
        uint8_t* p = frame.row(y) + x * 3;
        p[0] = band.b;
        p[1] = band.g;
        p[2] = band.r;
      }
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(recorder->WriteVideo(frame, error)) << error;
    ASSERT_TRUE(recorder->Close(error)) << error;

    const QByteArray raw = test::DecodeBgr(config.file, 320, 240);
    // Three written frames decoded as 320x240 BGR give 3 * 230400 bytes.
    ASSERT_EQ(raw.size(), 3 * 320 * 240 * 3);
    // Only the third decoded frame is checked; it starts after two whole frames.
    const auto* last = reinterpret_cast<const uint8_t*>(raw.constData()) + 2 * 320 * 240 * 3;
    for (size_t i = 0; i < bands.size(); ++i) {
      // Sampling is done at the recording width: band i covers 64 pixels there, so x = i * 64 + 32
      // is its centre (band 2 at x = 160), on the middle row 120. The 640-wide case also maps
      // there after scaling.
      const int x = static_cast<int>(i) * 64 + 32, y = 120;
      const uint8_t* p = last + (y * 320 + x) * 3;
      // A tolerance of 8 per channel allows for lossy coding, but a swapped channel or a range
      // error moves these values much further.
      EXPECT_NEAR(p[0], bands[i].b, 8) << "band " << i;
      EXPECT_NEAR(p[1], bands[i].g, 8) << "band " << i;
      EXPECT_NEAR(p[2], bands[i].r, 8) << "band " << i;
    }
  }
}

TEST(Compressors, IndexFiveIsTheXvidNamedMpeg4) {
  const CompressorInfo* c = FindCompressor(kXvidCompressor);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->name, "XviD MPEG-4 Codec");
  EXPECT_STREQ(c->fourcc, "XVID");
  // The name list must have exactly one entry per table entry.
  EXPECT_EQ(CompressorNames().size(), static_cast<qsizetype>(Compressors().size()));
}

// An encoder that cannot take the picture is refused before any file exists.
TEST(Recorder, EncoderThatCannotOpenLeavesNoFile) {
  test::ExpectFfmpegErrors();  // the encoders' refusals
  test::TempHome home;
  struct Case {
    int index;
    const char* why;
  } cases[] = {{3, "cannot encode 640x480"}, {99, "no compressor with index 99"}, {-1, "no compressor"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // Check and Open must give the same reason, since both results are searched for the same
    // substring.
    EXPECT_NE(AviRecorder::Check(c.index, 640, 480, 25).find(c.why), std::string::npos);
    std::string error;
    auto r = AviRecorder::Open({home / "refused.AVI", c.index, 640, 480, 25.0, std::nullopt}, error);
    EXPECT_EQ(r, nullptr);
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(home / "refused.AVI"));
  }
  // The same compressor takes a size of its own family.
  EXPECT_EQ(AviRecorder::Check(3, 352, 288, 25), "");
}

TEST(Recorder, FolderThatCannotHoldTheFileIsAClearError) {
  test::TempHome home;
  // A plain file stands where the folder should be, so a.AVI cannot be created below it.
  test::WriteFile(home / "plain-file", "x");
  std::string error;
  auto r = AviRecorder::Open({home / "plain-file" / "a.AVI", 5, 320, 240, 25.0, std::nullopt}, error);
  EXPECT_EQ(r, nullptr);
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

// Sound goes into the same file as a second stream.
TEST(Recorder, AudioStreamBesideVideo) {
  test::TempHome home;
  std::atomic<bool> stop{false};
  VirtualCameraSource camera(VirtualCamera(1), {320, 240, 25}, stop);
  std::string error;
  auto r = AviRecorder::Open({home / "av.AVI", 5, 320, 240, 25.0, AudioFormat{48000, 2}}, error);
  ASSERT_TRUE(r) << error;
  // 48000 / 25 = 1920 samples per video frame, times 4 bytes for two 16-bit channels, gives 7680
  // bytes of audio written after each frame.
  std::vector<uint8_t> silence(48000 / 25 * 4);
  Frame frame;
  for (int n = 0; n < 25; ++n) {
    camera.Render(n, frame);
    ASSERT_TRUE(r->WriteVideo(frame, error)) << error;
    ASSERT_TRUE(r->WriteAudio(silence.data(), static_cast<int>(silence.size()), error)) << error;
  }
  ASSERT_TRUE(r->Close(error)) << error;
  auto streams = test::Probe(home / "av.AVI");
  // Exactly two streams: one video and one audio.
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(test::VideoStream(streams)->frames, 25);
  auto audio = std::find_if(streams.begin(), streams.end(), [](const auto& s) { return s.type == "audio"; });
  ASSERT_NE(audio, streams.end());
  EXPECT_EQ(audio->codec, "pcm_s16le");
}

}  // namespace
