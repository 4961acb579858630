#include "platform/playback/MediaDecoder.h"

#include "platform/capture/FfmpegUtil.h"

#include <vector>

#include <libyuv/convert_argb.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
}

namespace vigil::playback {

using capture::AvError;
using capture::AvFramePtr;
using capture::CodecContextPtr;
using capture::InputPtr;
using capture::PacketPtr;
using capture::SwsPtr;

namespace {

struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

QString Text(const std::string& s) { return QString::fromStdString(s); }

// Picture memory handed out inside QImages and taken back when the last copy of the image
// is gone, so a steady stream neither allocates nor faults in fresh pages for each picture.
struct PictureBuffer {
  std::vector<uint8_t> bytes;
};
using PictureBufferPtr = std::shared_ptr<PictureBuffer>;

void ReleasePicture(void* info) { delete static_cast<PictureBufferPtr*>(info); }

QImage PooledImage(std::vector<PictureBufferPtr>& pool, int width, int height) {
  const qsizetype stride = static_cast<qsizetype>(width) * 4;
  const size_t size = static_cast<size_t>(stride) * height;
  PictureBufferPtr free;
  for (auto& b : pool)
    if (b.use_count() == 1 && b->bytes.size() == size) free = b;
  if (!free) {
    constexpr size_t kKept = 6;  // the decoder's, the player's, the view's, and spares
    free = std::make_shared<PictureBuffer>();
    free->bytes.resize(size);
    if (pool.size() < kKept) pool.push_back(free);
  }
  uint8_t* data = free->bytes.data();
  return QImage(data, width, height, stride, QImage::Format_RGB32, ReleasePicture, new PictureBufferPtr(free));
}

// The YUV to RGB conversion of the usual recording formats (BT.601, as swscale's default),
// by libyuv: its AVX2 rows convert a picture in a fraction of the time of swscale's SSE2
// path, which stays for every other format.
using ToArgbFunction = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*, int, int, int);
ToArgbFunction FastConverter(AVPixelFormat format, bool fullRange) {
  switch (format) {
    case AV_PIX_FMT_YUV420P: return fullRange ? libyuv::J420ToARGB : libyuv::I420ToARGB;
    case AV_PIX_FMT_YUV422P: return fullRange ? libyuv::J422ToARGB : libyuv::I422ToARGB;
    default: return nullptr;
  }
}

int64_t ToMs(int64_t ts, AVRational tb) {
  if (ts == AV_NOPTS_VALUE) return 0;
  return av_rescale_q(ts, tb, AVRational{1, 1000});
}

CodecContextPtr OpenCodec(const AVStream* st, QString& error) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) {
    error = QStringLiteral("没有能解码此录像的解码器（%1）。").arg(avcodec_get_name(st->codecpar->codec_id));
    return nullptr;
  }
  CodecContextPtr ctx(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(ctx.get(), st->codecpar);
  ctx->pkt_timebase = st->time_base;
  // One thread: 640x480 decodes far faster than real time, and frame threads would delay
  // every picture by a frame per thread.
  ctx->thread_count = 1;
  int rc = avcodec_open2(ctx.get(), codec, nullptr);
  if (rc < 0) {
    error = QStringLiteral("无法打开解码器：%1").arg(Text(AvError(rc)));
    return nullptr;
  }
  return ctx;
}

}  // namespace

struct MediaDecoder::Impl {
  std::filesystem::path file;
  InputPtr input;
  int videoIndex = -1;
  int audioIndex = -1;
  CodecContextPtr video;
  CodecContextPtr audio;
  SwsPtr sws;
  SwrPtr swr;
  std::vector<PictureBufferPtr> pool;
  AvFramePtr frame{av_frame_alloc()};
  PacketPtr packet{av_packet_alloc()};
  MediaInfo info;
  int64_t sizeSeen = 0;
  bool draining = false;  // the demuxer is at its end; the decoders give out what they hold
  bool follow = false;    // the file grows: its end is not final

  AVStream* VideoStream() const { return input->streams[videoIndex]; }

  void NoteVideoPacket(const AVPacket& p) {
    // Unfinished files: the length known grows as packets are read.
    const int64_t end = ToMs(p.pts + std::max<int64_t>(p.duration, 1), VideoStream()->time_base);
    if (!info.indexed && end > info.duration_ms) info.duration_ms = end;
  }

  // Reads every packet once: builds the demuxer's seek index and counts the frames.
  void Scan() {
    int64_t frames = 0, endMs = 0;
    while (av_read_frame(input.get(), packet.get()) >= 0) {
      if (packet->stream_index == videoIndex) {
        ++frames;
        endMs = std::max(endMs, ToMs(packet->pts + std::max<int64_t>(packet->duration, 1), VideoStream()->time_base));
      }
      av_packet_unref(packet.get());
    }
    info.frames = frames;
    info.duration_ms = endMs;
    av_seek_frame(input.get(), videoIndex, 0, AVSEEK_FLAG_BACKWARD);
    avio_seek(input->pb, 0, SEEK_CUR);
    input->pb->eof_reached = 0;
  }

  bool ToPicture(VideoPicture& out) {
    const AVFrame* f = frame.get();
    // Motion JPEG comes as the full-range "J" formats, which swscale wants named plainly.
    AVPixelFormat format = static_cast<AVPixelFormat>(f->format);
    bool fullRange = f->color_range == AVCOL_RANGE_JPEG;
    switch (format) {
      case AV_PIX_FMT_YUVJ420P: format = AV_PIX_FMT_YUV420P; fullRange = true; break;
      case AV_PIX_FMT_YUVJ422P: format = AV_PIX_FMT_YUV422P; fullRange = true; break;
      case AV_PIX_FMT_YUVJ444P: format = AV_PIX_FMT_YUV444P; fullRange = true; break;
      default: break;
    }
    out.image = PooledImage(pool, f->width, f->height);
    // constBits: the image wraps our buffer, and bits() would detach it into a copy.
    uint8_t* dst[4] = {const_cast<uint8_t*>(out.image.constBits()), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(out.image.bytesPerLine()), 0, 0, 0};
    const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    out.pts_ms = ToMs(ts, VideoStream()->time_base);
    out.key = f->key_frame != 0;
    if (ToArgbFunction convert = FastConverter(format, fullRange))
      return convert(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2], dst[0],
                     dstStride[0], f->width, f->height) == 0;
    SwsContext* old = sws.get();
    sws.reset(sws_getCachedContext(sws.release(), f->width, f->height, format, f->width, f->height,
                                   AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
    if (!sws) return false;
    if (sws.get() != old) {
      const int* coefs = sws_getCoefficients(SWS_CS_DEFAULT);
      sws_setColorspaceDetails(sws.get(), coefs, fullRange ? 1 : 0, coefs, 1, 0, 1 << 16, 1 << 16);
    }
    sws_scale(sws.get(), f->data, f->linesize, 0, f->height, dst, dstStride);
    return true;
  }

  bool ToAudio(AudioChunk& out) {
    const AVFrame* f = frame.get();
    if (!swr) {
      SwrContext* s = nullptr;
      AVChannelLayout layout;
      av_channel_layout_default(&layout, info.channels);
      if (swr_alloc_set_opts2(&s, &layout, AV_SAMPLE_FMT_S16, info.sample_rate, const_cast<AVChannelLayout*>(&f->ch_layout),
                              static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 ||
          swr_init(s) < 0) {
        swr_free(&s);
        return false;
      }
      swr.reset(s);
    }
    const int outSamples = swr_get_out_samples(swr.get(), f->nb_samples);
    out.pcm.resize(static_cast<qsizetype>(outSamples) * info.channels * 2);
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.pcm.data())};
    const int n = swr_convert(swr.get(), dst, outSamples, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (n < 0) return false;
    out.pcm.resize(static_cast<qsizetype>(n) * info.channels * 2);
    out.pts_ms = ToMs(f->pts, input->streams[audioIndex]->time_base);
    return true;
  }
};

MediaDecoder::MediaDecoder(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}
MediaDecoder::~MediaDecoder() = default;

const MediaInfo& MediaDecoder::info() const { return d_->info; }

std::unique_ptr<MediaDecoder> MediaDecoder::Open(const std::filesystem::path& file, QString& error) {
  auto d = std::make_unique<Impl>();
  d->file = file;
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, file.c_str(), nullptr, nullptr);
  if (rc < 0) {
    error = QStringLiteral("无法打开录像文件：%1").arg(Text(AvError(rc)));
    return nullptr;
  }
  d->input.reset(raw);
  if ((rc = avformat_find_stream_info(raw, nullptr)) < 0) {
    error = QStringLiteral("无法读取录像文件：%1").arg(Text(AvError(rc)));
    return nullptr;
  }
  d->videoIndex = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (d->videoIndex < 0) {
    error = QStringLiteral("文件中没有视频。");
    return nullptr;
  }
  d->video = OpenCodec(d->VideoStream(), error);
  if (!d->video) return nullptr;
  MediaInfo& info = d->info;
  const AVStream* vs = d->VideoStream();
  info.width = vs->codecpar->width;
  info.height = vs->codecpar->height;
  const AVRational rate = vs->avg_frame_rate.num ? vs->avg_frame_rate : vs->r_frame_rate;
  info.fps = rate.den ? av_q2d(rate) : 0;
  info.codec = QString::fromLatin1(d->video->codec->name);

  d->audioIndex = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, d->videoIndex, nullptr, 0);
  if (d->audioIndex >= 0) {
    QString ignored;  // a file whose sound cannot be decoded still shows its pictures
    d->audio = OpenCodec(raw->streams[d->audioIndex], ignored);
    if (d->audio && d->audio->ch_layout.nb_channels > 0 && d->audio->sample_rate > 0) {
      info.has_audio = true;
      info.sample_rate = d->audio->sample_rate;
      info.channels = std::min(d->audio->ch_layout.nb_channels, 2);
    } else {
      d->audio.reset();
      d->audioIndex = -1;
    }
  }

  // A finished AVI carries its length in the header and an index; one cut short has neither.
  info.indexed = vs->nb_frames > 0 && avformat_index_get_entries_count(vs) > 1;
  if (info.indexed) {
    info.frames = vs->nb_frames;
    info.duration_ms = vs->duration != AV_NOPTS_VALUE ? ToMs(vs->duration, vs->time_base)
                                                      : ToMs(raw->duration, AV_TIME_BASE_Q);
  } else {
    d->Scan();
  }
  d->sizeSeen = avio_size(raw->pb);
  return std::unique_ptr<MediaDecoder>(new MediaDecoder(std::move(d)));
}

MediaDecoder::Step MediaDecoder::Next(VideoPicture& picture, AudioChunk& audio, bool wantAudio, QString& error) {
  Impl& d = *d_;
  for (;;) {
    // What the decoders already hold comes first.
    int rc = avcodec_receive_frame(d.video.get(), d.frame.get());
    if (rc >= 0) {
      const bool ok = d.ToPicture(picture);
      av_frame_unref(d.frame.get());
      if (ok) return Step::Video;
      continue;
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
      error = QStringLiteral("解码失败：%1").arg(Text(AvError(rc)));
      return Step::Error;
    }
    if (d.audio) {
      rc = avcodec_receive_frame(d.audio.get(), d.frame.get());
      if (rc >= 0) {
        const bool ok = d.ToAudio(audio);
        av_frame_unref(d.frame.get());
        if (ok && !audio.pcm.isEmpty()) return Step::Audio;
        continue;
      }
    }
    if (d.draining) return Step::End;

    rc = av_read_frame(d.input.get(), d.packet.get());
    if (rc < 0) {
      if (rc != AVERROR_EOF && !avio_feof(d.input->pb)) {
        error = QStringLiteral("读取录像文件失败：%1").arg(Text(AvError(rc)));
        return Step::Error;
      }
      // A file still being written: wait at its end without flushing, so the decoders keep
      // their reference pictures for what comes next.
      if (d.follow) return Step::End;
      // End of the file: flush the decoders so the last pictures come out.
      d.draining = true;
      avcodec_send_packet(d.video.get(), nullptr);
      if (d.audio) avcodec_send_packet(d.audio.get(), nullptr);
      continue;
    }
    const AVPacket& p = *d.packet;
    if (p.stream_index == d.videoIndex) {
      d.NoteVideoPacket(p);
      rc = avcodec_send_packet(d.video.get(), &p);
      // A damaged packet (the torn end of a cut file) is dropped, not fatal.
      (void)rc;
    } else if (p.stream_index == d.audioIndex && wantAudio) {
      avcodec_send_packet(d.audio.get(), &p);
    }
    av_packet_unref(d.packet.get());
  }
}

bool MediaDecoder::Seek(int64_t ms, QString& error) {
  Impl& d = *d_;
  const AVStream* vs = d.VideoStream();
  // Rounded down: the picture on screen at `ms`, not the next one.
  const int64_t ts = av_rescale_q_rnd(std::max<int64_t>(ms, 0), AVRational{1, 1000}, vs->time_base, AV_ROUND_DOWN);
  int rc = av_seek_frame(d.input.get(), d.videoIndex, ts, AVSEEK_FLAG_BACKWARD);
  if (rc < 0) rc = av_seek_frame(d.input.get(), d.videoIndex, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
  if (rc < 0) {
    error = QStringLiteral("无法定位：%1").arg(Text(AvError(rc)));
    return false;
  }
  d.input->pb->eof_reached = 0;
  avcodec_flush_buffers(d.video.get());
  if (d.audio) avcodec_flush_buffers(d.audio.get());
  d.draining = false;
  return true;
}

void MediaDecoder::SetFollow(bool follow) { d_->follow = follow; }

bool MediaDecoder::Refresh() {
  Impl& d = *d_;
  std::error_code ec;
  const auto onDisk = static_cast<int64_t>(std::filesystem::file_size(d.file, ec));
  if (ec || onDisk <= d.sizeSeen) return false;
  d.sizeSeen = onDisk;
  // The decoders were flushed at the old end: start them again where the reader stands.
  d.input->pb->eof_reached = 0;
  if (d.draining) {
    avcodec_flush_buffers(d.video.get());
    if (d.audio) avcodec_flush_buffers(d.audio.get());
    d.draining = false;
  }
  return true;
}

}  // namespace vigil::playback
