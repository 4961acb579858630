/*
 * Writes an AVI file from BGR frames and optional 16-bit PCM through FFmpeg. Open runs Start,
 * which sets up the muxer, opens the compressor's encoder, adds the video stream and the optional
 * audio stream, and writes the header. WriteVideo converts each frame into one reused picture,
 * encodes it and writes its packets at once, flushing the file at most once a second. WriteAudio
 * writes raw sample packets timed in sample frames. broken_ marks a failed write and closed_ a
 * finished file; Close drains the encoder, writes the trailer and closes, and the destructor calls
 * it if no one did.
 */
#include "platform/capture/AviRecorder.h"

#include "platform/capture/Compressors.h"
#include "platform/capture/FfmpegUtil.h"

#include <libyuv/convert.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace vigil::capture {

namespace {

constexpr auto kFlushEvery = std::chrono::milliseconds(1000);

// Packs the four characters with the first in the lowest byte, as AVI codec tags are stored:
// "ABCD" gives 0x44434241.
uint32_t FourCC(const char* s) {
  return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
         static_cast<uint32_t>(s[3]) << 24;
}

// The encoder of the compressor set up for the picture, opened; null with a message.
CodecContextPtr OpenEncoder(const CompressorInfo& c, int width, int height, double fps, bool globalHeader,
                            std::string& error) {
  const AVCodec* codec = avcodec_find_encoder_by_name(c.encoder);
  if (!codec) {
    error = std::string("compressor \"") + c.name + "\" is not available on this system";
    return nullptr;
  }
  CodecContextPtr ctx(avcodec_alloc_context3(codec));
  // The rate as a fraction with terms up to 1001000, so 25.0 gives 25/1. The time base is its
  // inverse, so a pts counts frames.
  AVRational rate = av_d2q(fps, 1001000);
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = av_get_pix_fmt(c.pixfmt);
  ctx->time_base = av_inv_q(rate);
  ctx->framerate = rate;
  // About one key frame a second: 12.5 fps rounds to 13, and a rate below 0.5 still gets 1.
  ctx->gop_size = std::max(1, static_cast<int>(fps + 0.5));
  ctx->max_b_frames = 0;  // every frame leaves the encoder before the next one: clean file switches
  ctx->thread_count = 1;  // nine channels already keep every core busy
  if (c.lossy) ctx->bit_rate = BitRateFor(width, height, fps);
  // Set when the container format asks for codec headers out of band.
  if (globalHeader) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int rc = avcodec_open2(ctx.get(), codec, nullptr);
  if (rc < 0) {
    error = std::string("compressor \"") + c.name + "\" cannot encode " + std::to_string(width) + "x" +
            std::to_string(height) + ": " + AvError(rc);
    return nullptr;
  }
  return ctx;
}

// The BT.601 conversion of a frame of the picture's size into 4:2:0 planes (limited range,
// or full range for the JPEG formats), with libyuv's SIMD rows: several times cheaper than
// swscale's general path, which the other cases still take. False when it does not apply.
bool ConvertTo420(const Frame& frame, AVFrame& picture) {
  // libyuv does not scale, so a frame of another size goes to swscale in WriteVideo.
  if (frame.width != picture.width || frame.height != picture.height) return false;
  auto convert = picture.format == AV_PIX_FMT_YUV420P    ? libyuv::RGB24ToI420
                 : picture.format == AV_PIX_FMT_YUVJ420P ? libyuv::RGB24ToJ420
                                                         : nullptr;
  // libyuv's RGB24 is B, G, R in memory: our frame's byte order.
  return convert && convert(frame.data(), frame.stride(), picture.data[0], picture.linesize[0], picture.data[1],
                            picture.linesize[1], picture.data[2], picture.linesize[2], frame.width,
                            frame.height) == 0;
}

}  // namespace

// The FFmpeg objects of one file, kept out of the header.
struct AviRecorder::State {
  AVFormatContext* out = nullptr;  // owned; freed in the destructor
  CodecContextPtr encoder;
  SwsPtr sws;
  AvFramePtr picture;
  // One packet is reused for every encoder output and unreferenced after each write.
  PacketPtr packet{av_packet_alloc()};
  AVStream* video = nullptr;
  AVStream* audio = nullptr;
};

AviRecorder::AviRecorder(const RecorderConfig& config) : config_(config), av_(std::make_unique<State>()) {}

// Opens the encoder and throws it away, only to learn whether this compressor can encode this size
// and rate; an empty string means it can.
std::string AviRecorder::Check(int compressor, int width, int height, double fps) {
  const CompressorInfo* c = FindCompressor(compressor);
  if (!c) return "no compressor with index " + std::to_string(compressor);
  std::string error;
  OpenEncoder(*c, width, height, fps, false, error);
  return error;
}

std::unique_ptr<AviRecorder> AviRecorder::Open(const RecorderConfig& config, std::string& error) {
  std::unique_ptr<AviRecorder> r(new AviRecorder(config));
  // closed_ keeps the destructor from draining and writing a trailer into a file that never got
  // started. The file at config.file is removed when the header was written or a file is there.
  if (!r->Start(error)) {
    r->closed_ = true;
    std::error_code ec;
    if (r->headerWritten_ || std::filesystem::exists(config.file, ec)) std::filesystem::remove(config.file, ec);
    return nullptr;
  }
  return r;
}

bool AviRecorder::Start(std::string& error) {
  const CompressorInfo* c = FindCompressor(config_.compressor);
  if (!c) {
    error = "no compressor with index " + std::to_string(config_.compressor);
    return false;
  }
  const std::string path = config_.file.string();
  // The AVI muxer is used whatever the file's extension.
  int rc = avformat_alloc_output_context2(&av_->out, nullptr, "avi", path.c_str());
  if (rc < 0) return Failed("cannot set up " + path, rc, error);
  av_->encoder = OpenEncoder(*c, config_.width, config_.height, config_.fps,
                         (av_->out->oformat->flags & AVFMT_GLOBALHEADER) != 0, error);
  if (!av_->encoder) return false;

  av_->video = avformat_new_stream(av_->out, nullptr);
  avcodec_parameters_from_context(av_->video->codecpar, av_->encoder.get());
  // An empty fourcc leaves the tag 0 for the muxer to choose.
  av_->video->codecpar->codec_tag = c->fourcc[0] ? FourCC(c->fourcc) : 0;
  // The muxer may change the stream time base when the header is written, which is why Send
  // rescales each packet from the encoder's time base.
  av_->video->time_base = av_->encoder->time_base;
  av_->video->avg_frame_rate = av_->encoder->framerate;

  if (config_.audio) {
    av_->audio = avformat_new_stream(av_->out, nullptr);
    AVCodecParameters* p = av_->audio->codecpar;
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->codec_id = AV_CODEC_ID_PCM_S16LE;
    p->sample_rate = config_.audio->sample_rate;
    av_channel_layout_default(&p->ch_layout, config_.audio->channels);
    p->bits_per_coded_sample = 16;
    // Bytes per sample frame: stereo gives 4, and the bit rate is then 48000 * 4 * 8 = 1536000.
    p->block_align = 2 * config_.audio->channels;
    p->bit_rate = static_cast<int64_t>(p->sample_rate) * p->block_align * 8;
    // One tick per sample frame, the unit WriteAudio counts pts in.
    av_->audio->time_base = AVRational{1, p->sample_rate};
  }

  if ((rc = avio_open(&av_->out->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
    return Failed("cannot create " + path, rc, error);
  if ((rc = avformat_write_header(av_->out, nullptr)) < 0) return Failed("cannot write " + path, rc, error);
  // From here on Open removes the file if a later step fails.
  headerWritten_ = true;
  // Flushing checks at once that the header reached the disk, through pb->error.
  avio_flush(av_->out->pb);
  if (av_->out->pb->error < 0) return Failed("cannot write " + path, av_->out->pb->error, error);

  av_->picture.reset(av_frame_alloc());
  av_->picture->format = av_->encoder->pix_fmt;
  av_->picture->width = config_.width;
  av_->picture->height = config_.height;
  if ((rc = av_frame_get_buffer(av_->picture.get(), 0)) < 0) return Failed("out of memory", rc, error);
  // The first periodic flush comes a second after start.
  lastFlush_ = std::chrono::steady_clock::now();
  return true;
}

bool AviRecorder::Failed(const std::string& what, int rc, std::string& error) {
  error = what + ": " + AvError(rc);
  return false;
}

// Close leaves pb null through avio_closep, so the file is closed here only when Close did not get
// that far.
AviRecorder::~AviRecorder() {
  if (!closed_) {
    std::string ignored;
    Close(ignored);
  }
  if (av_->out) {
    if (av_->out->pb) avio_closep(&av_->out->pb);
    avformat_free_context(av_->out);
  }
}

bool AviRecorder::Send(bool drain, std::string& error) {
  // A null frame asks the encoder to drain; EOF from an encoder already drained is not an error.
  int rc = avcodec_send_frame(av_->encoder.get(), drain ? nullptr : av_->picture.get());
  if (rc < 0 && rc != AVERROR_EOF) return Failed("encoder refused a frame", rc, error);
  for (;;) {
    rc = avcodec_receive_packet(av_->encoder.get(), av_->packet.get());
    // EAGAIN means the encoder wants more input and EOF that it is drained: all packets so far are
    // written.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return Failed("encoder failed", rc, error);
    av_packet_rescale_ts(av_->packet.get(), av_->encoder->time_base, av_->video->time_base);
    av_->packet->stream_index = av_->video->index;
    // Written at once, not queued for interleaving, so what is on disk is never far behind.
    rc = av_write_frame(av_->out, av_->packet.get());
    av_packet_unref(av_->packet.get());
    if (rc < 0 || av_->out->pb->error < 0) {
      // Only a write failure marks the file broken; an encoder failure only fails this call.
      broken_ = true;
      return Failed("cannot write " + config_.file.string(), rc < 0 ? rc : av_->out->pb->error, error);
    }
  }
}

void AviRecorder::MaybeFlush() {
  auto now = std::chrono::steady_clock::now();
  if (now - lastFlush_ < kFlushEvery) return;
  lastFlush_ = now;
  avio_flush(av_->out->pb);
  // A failed flush is reported by WriteVideo on the frame that triggered it.
  if (av_->out->pb->error < 0) broken_ = true;
}

bool AviRecorder::WriteVideo(const Frame& frame, std::string& error) {
  if (broken_ || closed_) {
    error = "file is closed: " + config_.file.string();
    return false;
  }
  // The encoder may still hold a reference to the last picture's buffers; this gives a fresh
  // buffer then instead of overwriting them.
  int rc = av_frame_make_writable(av_->picture.get());
  if (rc < 0) return Failed("out of memory", rc, error);
  if (!ConvertTo420(frame, *av_->picture)) {
    // The cached context is reused while the frame size stays the same; release and reset keep
    // ownership in sws. The source is scaled to the configured size.
    av_->sws.reset(sws_getCachedContext(av_->sws.release(), frame.width, frame.height, AV_PIX_FMT_BGR24,
                                        config_.width, config_.height, av_->encoder->pix_fmt, SWS_BILINEAR, nullptr,
                                        nullptr, nullptr));
    const uint8_t* src[4] = {frame.data(), nullptr, nullptr, nullptr};
    int srcStride[4] = {frame.stride(), 0, 0, 0};
    sws_scale(av_->sws.get(), src, srcStride, 0, frame.height, av_->picture->data, av_->picture->linesize);
  }
  // The pts counts frames that were encoded; frames_ only advances on success, so a refused frame
  // leaves no gap.
  av_->picture->pts = frames_;
  bool ok = Send(false, error);
  if (ok) {
    ++frames_;
    MaybeFlush();
    if (broken_) ok = Failed("cannot write " + config_.file.string(), av_->out->pb->error, error);
  }
  // Any failure closes the file so what was written gets a trailer; later writes then fail with
  // "file is closed".
  if (!ok) {
    std::string ignored;
    Close(ignored);
  }
  return ok;
}

bool AviRecorder::WriteAudio(const uint8_t* samples, int bytes, std::string& error) {
  // Returns false with no message when there is no audio stream or the file is broken or closed.
  if (!av_->audio || broken_ || closed_) return false;
  PacketPtr pkt(av_packet_alloc());
  if (av_new_packet(pkt.get(), bytes) < 0) return Failed("out of memory", AVERROR(ENOMEM), error);
  std::copy(samples, samples + bytes, pkt->data);
  const int frameBytes = 2 * config_.audio->channels;
  // Timestamps count sample frames: 4096 bytes of stereo are 1024 frames, and samples_ advances by
  // that. Bytes beyond whole frames are written but not counted.
  pkt->pts = pkt->dts = samples_;
  pkt->duration = bytes / frameBytes;
  pkt->stream_index = av_->audio->index;
  samples_ += bytes / frameBytes;
  int rc = av_write_frame(av_->out, pkt.get());
  if (rc < 0 || av_->out->pb->error < 0) {
    broken_ = true;
    return Failed("cannot write " + config_.file.string(), rc < 0 ? rc : av_->out->pb->error, error);
  }
  return true;
}

bool AviRecorder::Close(std::string& error) {
  // A second call repeats only the result, without writing again.
  if (closed_) return !broken_;
  closed_ = true;
  bool ok = true;
  // A broken file is not drained: its writes already fail.
  if (!broken_) ok = Send(true, error);
  // Even after a write failure the trailer is tried: what fits makes the file whole, and
  // what was written before stays readable either way.
  int rc = av_write_trailer(av_->out);
  if (ok && (rc < 0 || av_->out->pb->error < 0)) ok = Failed("cannot finish " + config_.file.string(),
                                                         rc < 0 ? rc : av_->out->pb->error, error);
  rc = avio_closep(&av_->out->pb);
  if (ok && rc < 0) ok = Failed("cannot close " + config_.file.string(), rc, error);
  // Still false when an earlier write broke the file, even if the trailer and close succeeded.
  return ok && !broken_;
}

}  // namespace vigil::capture
