// Sources read through libavformat: V4L2 devices, looped files, camera URLs, lavfi graphs.
#include <chrono>
#include <thread>

#include "platform/capture/FfmpegUtil.h"
#include "platform/capture/SourceImpl.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/imgutils.h>
}

namespace vigil::capture {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Blocking reads give up when the channel stops or nothing arrives for this long.
constexpr auto kIoTimeout = std::chrono::seconds(8);

// Opens one input through libavformat and decodes its best video stream. It hands out frames
// scaled to the requested size in BGR. Files and filter graphs are slept to their timestamps, and
// files restart at their end. Any blocking call can be cut short through Interrupt.
class FfmpegSource final : public FrameSource {
 public:
  FfmpegSource(const SourceInfo& info, const CaptureRequest& request, const std::atomic<bool>& stop)
      : info_(info), request_(request), stop_(stop) {}

  bool Open(std::string& error);
  ReadStatus Read(Frame& frame, std::string& error) override;
  double FrameRate() const override { return fps_; }
  bool Live() const override { return !Paced(); }

 private:
  // libavformat polls this during blocking I/O, and a non-zero return aborts the call. That
  // happens when the channel's stop flag is set or deadline_ has passed. Open and each packet read
  // move deadline_ kIoTimeout ahead.
  static int Interrupt(void* opaque) {
    auto* self = static_cast<FfmpegSource*>(opaque);
    return self->stop_ || SteadyClock::now() > self->deadline_ ? 1 : 0;
  }
  // Files and lavfi graphs deliver as fast as they decode, so their frames are held back to their
  // timestamps. The other kinds arrive at their own rate and count as live.
  bool Paced() const { return info_.kind == SourceKind::File || info_.kind == SourceKind::Lavfi; }
  bool Rewind();
  void Convert(const AVFrame* in, Frame& out);
  void Pace(const AVFrame* in);

  SourceInfo info_;
  CaptureRequest request_;
  const std::atomic<bool>& stop_;
  SteadyClock::time_point deadline_;
  InputPtr input_;
  CodecContextPtr decoder_;
  SwsPtr sws_;
  AvFramePtr decoded_{av_frame_alloc()};
  PacketPtr packet_{av_packet_alloc()};
  int stream_ = -1;
  double fps_ = 25.0;
  AVRational timeBase_{1, 1};
  // Pacing of files and graphs: wall-clock time of pts 0, moved on at every loop.
  SteadyClock::time_point paceStart_;
  // firstPts_ is the first timestamp of the current pass. loopOffset_s_ adds the length of earlier
  // passes, so times keep rising across loops.
  int64_t firstPts_ = AV_NOPTS_VALUE;
  double loopOffset_s_ = 0, lastPts_s_ = 0;
  // Set once the decoder has been sent its flush at end of input; from then on EAGAIN means it
  // holds nothing more.
  bool draining_ = false;
};

bool FfmpegSource::Open(std::string& error) {
  // Devices are registered once per process, on the first open; a function-local static makes this
  // happen once even when several channels open at the same time.
  static const bool registered = [] {
    avdevice_register_all();
    return true;
  }();
  (void)registered;
  const AVInputFormat* format = nullptr;
  AVDictionary* options = nullptr;
  std::string size = std::to_string(request_.width) + "x" + std::to_string(request_.height);
  switch (info_.kind) {
    case SourceKind::V4l2:
      format = av_find_input_format("video4linux2");
      av_dict_set(&options, "video_size", size.c_str(), 0);
      // The device gets the rate as a whole number: 29.97 becomes 29.
      av_dict_set(&options, "framerate", std::to_string(static_cast<int>(request_.fps)).c_str(), 0);
      break;
    case SourceKind::Lavfi:
      format = av_find_input_format("lavfi");
      break;
    case SourceKind::Url:
      // Camera URLs use RTSP over TCP and five-second socket timeouts; these option values are in
      // microseconds.
      av_dict_set(&options, "rtsp_transport", "tcp", 0);
      av_dict_set(&options, "timeout", "5000000", 0);
      av_dict_set(&options, "rw_timeout", "5000000", 0);
      break;
    default:
      break;
  }
  AVFormatContext* ctx = avformat_alloc_context();
  // The callback is set before opening, so a connection that hangs can be cut off by stop_ or by
  // the deadline.
  ctx->interrupt_callback = {&FfmpegSource::Interrupt, this};
  deadline_ = SteadyClock::now() + kIoTimeout;
  int rc = avformat_open_input(&ctx, info_.location.c_str(), format, &options);
  // Options the demuxer did not take come back in the dictionary and are freed with it.
  av_dict_free(&options);
  if (rc < 0) {  // ctx is freed by the failed call
    error = "cannot open " + info_.location + ": " + AvError(rc);
    return false;
  }
  // From here on, input_ owns the context, so every later failure frees it when the source is
  // destroyed.
  input_.reset(ctx);
  if ((rc = avformat_find_stream_info(ctx, nullptr)) < 0) {
    error = "cannot read " + info_.location + ": " + AvError(rc);
    return false;
  }
  const AVCodec* codec = nullptr;
  stream_ = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream_ < 0 || !codec) {
    error = info_.location + " has no video stream";
    return false;
  }
  AVStream* st = ctx->streams[stream_];
  decoder_.reset(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(decoder_.get(), st->codecpar);
  // Decoding stays on the calling thread; the decoder starts no threads of its own.
  decoder_->thread_count = 1;
  if ((rc = avcodec_open2(decoder_.get(), codec, nullptr)) < 0) {
    error = "cannot decode " + info_.location + ": " + AvError(rc);
    return false;
  }
  // The average rate is preferred, and r_frame_rate is used when the container gives none. A
  // result of 0 or above 240 falls back to the requested rate, so a stream reporting 1000/1 gets
  // request_.fps.
  AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) fps_ = av_q2d(rate);
  if (fps_ <= 0 || fps_ > 240) fps_ = request_.fps;
  timeBase_ = st->time_base;
  paceStart_ = SteadyClock::now();
  return true;
}

bool FfmpegSource::Rewind() {
  // The next pass starts one frame period after the last shown frame. At 25 fps with the last
  // frame at 9.96 s, the loop restarts at 10.0 s, so paced times never jump back.
  loopOffset_s_ = lastPts_s_ + 1.0 / fps_;
  firstPts_ = AV_NOPTS_VALUE;
  // The flush drops frames still held in the decoder and ends draining, so the decoder accepts
  // packets again.
  avcodec_flush_buffers(decoder_.get());
  draining_ = false;
  // Seeks the stream to timestamp 0, and if that is refused, seeks over the whole file. A false
  // result lets Read report the end.
  return av_seek_frame(input_.get(), stream_, 0, AVSEEK_FLAG_BACKWARD) >= 0 ||
         avformat_seek_file(input_.get(), -1, INT64_MIN, 0, INT64_MAX, 0) >= 0;
}

void FfmpegSource::Pace(const AVFrame* in) {
  int64_t pts = in->best_effort_timestamp;
  // Frames without a timestamp are passed on at once, without waiting.
  if (pts == AV_NOPTS_VALUE) return;
  if (firstPts_ == AV_NOPTS_VALUE) firstPts_ = pts;
  // With time base 1/90000, first pts 3000 and pts 93000 on the first pass, lastPts_s_ = 1.0 s, so
  // the frame is due 1 s after paceStart_.
  lastPts_s_ = loopOffset_s_ + static_cast<double>(pts - firstPts_) * av_q2d(timeBase_);
  auto due = paceStart_ + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(lastPts_s_));
  // Sleeps in slices of at most 50 ms, so a stop request ends the wait within that time.
  while (!stop_ && SteadyClock::now() < due)
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(due - SteadyClock::now(), std::chrono::milliseconds(50)));
}

void FfmpegSource::Convert(const AVFrame* in, Frame& out) {
  // Output always has the requested size, whatever the input size is.
  out.Resize(request_.width, request_.height);
  // release() hands the old context to the call, which returns the same one while the parameters
  // still match, or frees it and returns a new one.
  sws_.reset(sws_getCachedContext(sws_.release(), in->width, in->height, static_cast<AVPixelFormat>(in->format),
                                  out.width, out.height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr,
                                  nullptr));
  // Packed BGR has a single plane, so the other pointers and strides stay empty.
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {out.stride(), 0, 0, 0};
  sws_scale(sws_.get(), in->data, in->linesize, 0, in->height, dst, dstStride);
}

// Each pass first asks the decoder for a frame and reads a packet only when the decoder needs
// input. One call may therefore read many packets before a frame or the end comes out.
ReadStatus FfmpegSource::Read(Frame& frame, std::string& error) {
  for (;;) {
    if (stop_) return ReadStatus::Ended;
    int rc = avcodec_receive_frame(decoder_.get(), decoded_.get());
    if (rc == 0) {
      if (Paced()) Pace(decoded_.get());
      Convert(decoded_.get(), frame);
      av_frame_unref(decoded_.get());
      return ReadStatus::Frame;
    }
    // After the flush, either EOF or EAGAIN means the decoder is empty. A file loops from the
    // start, and every other kind ends.
    if (rc == AVERROR_EOF || (draining_ && rc == AVERROR(EAGAIN))) {
      if (info_.kind == SourceKind::File && Rewind()) continue;
      error = info_.location + ": stream ended";
      return ReadStatus::Ended;
    }
    if (rc != AVERROR(EAGAIN)) {
      error = info_.location + ": " + AvError(rc);
      return ReadStatus::Failed;
    }
    // Each read gets a fresh allowance, so only a stall trips the interrupt, not a long stream.
    deadline_ = SteadyClock::now() + kIoTimeout;
    rc = av_read_frame(input_.get(), packet_.get());
    if (rc < 0) {
      // End of input flushes the decoder, and the frames it still holds are returned by the
      // following passes.
      if (rc == AVERROR_EOF || avio_feof(input_->pb ? input_->pb : nullptr)) {
        avcodec_send_packet(decoder_.get(), nullptr);  // drain what the decoder holds
        draining_ = true;
        continue;
      }
      // A read cut short by stop is reported as an ordinary end, not a failure.
      error = info_.location + ": " + (stop_ ? std::string("stopped") : AvError(rc));
      return stop_ ? ReadStatus::Ended : ReadStatus::Failed;
    }
    // Packets of other streams are discarded.
    if (packet_->stream_index == stream_) avcodec_send_packet(decoder_.get(), packet_.get());
    av_packet_unref(packet_.get());
  }
}

}  // namespace

// Null when the input cannot be opened, with the reason in error. The source keeps a reference to
// stop, which must outlive it.
std::unique_ptr<FrameSource> OpenFfmpegSource(const SourceInfo& info, const CaptureRequest& request,
                                              const std::atomic<bool>& stop, std::string& error) {
  auto source = std::make_unique<FfmpegSource>(info, request, stop);
  if (!source->Open(error)) return nullptr;
  return source;
}

}  // namespace vigil::capture
