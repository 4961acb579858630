/*
 * Lists sound inputs through libavdevice, PulseAudio first and then ALSA, and runs a capture of
 * one input on its own thread. Open requests 48 kHz stereo and accepts the input only if its first
 * stream is 16-bit little-endian PCM. It then starts a thread that hands each packet's bytes to
 * the sink until reading fails or stop_ is set. The destructor sets stop_, which the interrupt
 * callback also reports to a blocked read, then joins the thread and closes the input.
 */
#include "platform/capture/AudioInput.h"

#include "platform/capture/FfmpegUtil.h"

extern "C" {
#include <libavdevice/avdevice.h>
}

namespace vigil::capture {

namespace {

void AddInputs(const char* formatName, std::vector<AudioInputInfo>& out) {
  const AVInputFormat* format = av_find_input_format(formatName);
  if (!format) return;
  AVDeviceInfoList* list = nullptr;
  // A failed listing, or a null list, adds nothing for this format.
  if (avdevice_list_input_sources(format, nullptr, nullptr, &list) >= 0 && list) {
    for (int i = 0; i < list->nb_devices; ++i) {
      const AVDeviceInfo* d = list->devices[i];
      // The description falls back to the device name when the device gives none.
      out.push_back({formatName, d->device_name ? d->device_name : "",
                     QString::fromUtf8(d->device_description ? d->device_description : d->device_name)});
    }
  }
  avdevice_free_list_devices(&list);
}

}  // namespace

std::vector<AudioInputInfo> ListAudioInputs() {
  avdevice_register_all();
  std::vector<AudioInputInfo> out;
  AddInputs("pulse", out);
  AddInputs("alsa", out);
  return out;
}

// FFmpeg calls this while opening and reading; once stop_ is set it returns nonzero, so a blocking
// av_read_frame gives up instead of waiting for more sound.
int AudioCapture::Interrupt(void* opaque) { return static_cast<AudioCapture*>(opaque)->stop_ ? 1 : 0; }

std::unique_ptr<AudioCapture> AudioCapture::Open(const AudioInputInfo& input, Sink sink, std::string& error) {
  avdevice_register_all();
  std::unique_ptr<AudioCapture> a(new AudioCapture);
  a->sink_ = std::move(sink);
  const AVInputFormat* format = av_find_input_format(input.format.c_str());
  AVDictionary* options = nullptr;
  av_dict_set(&options, "sample_rate", "48000", 0);
  av_dict_set(&options, "channels", "2", 0);
  a->input_ = avformat_alloc_context();
  // The callback is installed before opening, so the open can be interrupted as well.
  a->input_->interrupt_callback = {&AudioCapture::Interrupt, a.get()};
  int rc = avformat_open_input(&a->input_, input.device.c_str(), format, &options);
  av_dict_free(&options);
  if (rc < 0) {
    error = "cannot open sound input " + input.device + ": " + AvError(rc);
    return nullptr;
  }
  const AVCodecParameters* p = a->input_->nb_streams ? a->input_->streams[0]->codecpar : nullptr;
  if (!p || p->codec_id != AV_CODEC_ID_PCM_S16LE) {
    error = "sound input " + input.device + " does not deliver 16-bit samples";
    return nullptr;
  }
  // The format the device actually delivers is kept, which may differ from the 48000 and 2
  // requested.
  a->format_ = {p->sample_rate, p->ch_layout.nb_channels};
  // The thread starts last, after format_ is set; the raw pointer stays valid because the
  // destructor joins before the object goes away.
  a->thread_ = std::thread([raw = a.get()] { raw->Run(); });
  return a;
}

void AudioCapture::Run() {
  PacketPtr pkt(av_packet_alloc());
  while (!stop_ && av_read_frame(input_, pkt.get()) >= 0) {
    sink_(pkt->data, pkt->size);
    av_packet_unref(pkt.get());
  }
}

AudioCapture::~AudioCapture() {
  // stop_ is set before the join so both the loop test in Run and the interrupt callback end the
  // read.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (input_) avformat_close_input(&input_);
}

}  // namespace vigil::capture
