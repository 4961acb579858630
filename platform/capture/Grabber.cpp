#include "platform/capture/Grabber.h"

#include <pthread.h>
#include <sched.h>

#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/capture/AudioInput.h"
#include "platform/capture/AviRecorder.h"
#include "platform/capture/FrameQueue.h"

namespace vigil::capture {

namespace {

constexpr auto kRetryDelay = std::chrono::milliseconds(1000);
// Frames between capture and encoder: room for an encode that takes a few frame periods.
constexpr size_t kQueuedFrames = 4;
// The pool keeps a buffer for each queued frame, the one being read, the one being
// encoded, the preview's, the frame kept for an alarm picture and the motion detector's
// reference.
constexpr size_t kPooledFrames = kQueuedFrames + 5;

// Runs both threads of a channel on one processor: the encoder then reads each frame from
// the cache the capture thread wrote it into, instead of fetching it from another core's.
// Channels are spread over the processors the program may use.
void ShareProcessor(int channel, std::thread& capture, std::thread& encoder) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  const int count = CPU_COUNT(&allowed);
  if (count < 2) return;
  int pick = (channel - 1) % count;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed) || pick-- > 0) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(capture.native_handle(), sizeof one, &one);
    pthread_setaffinity_np(encoder.native_handle(), sizeof one, &one);
    return;
  }
}

// The encoder is throughput work beside a capture thread that must wake on time for each
// frame: as a batch thread it keeps its share of the processor, but its wake-ups no longer
// preempt the capture threads.
void RunAsBatch() {
  sched_param none{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);  // unprivileged; a refusal changes nothing
}

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

}  // namespace

class Grabber::Impl {
 public:
  Impl(Grabber& owner, int channel) : owner_(owner), channel_(channel) { source_ = VirtualCamera(channel); }

  struct PendingPicture {
    std::filesystem::path file;
    PictureFormat format;
    int quality;
    ConstFramePtr frame;  // the motion frame kept for it; null: the next frame
    bool frameHasAlarm = false;
  };
  // What the UI thread asks of the capture thread, read at each frame boundary.
  struct Control {
    bool wantRecord = false;
    std::optional<RecordingRequest> pendingFile;  // open this file at the next frame
    RecordingRequest lastRequest;
    std::optional<PendingPicture> picture;
    TextOverlay overlay;
    bool alarm = false;
    QRect alarmRect;
    std::shared_ptr<MotionHook> motion;
    RemoteFrameHandler remote;
    std::shared_ptr<const Clock> clock;
    uint64_t generation = 0;  // bumped by every change of the fields above
  };
  // The frame after the last motion report, until an alarm picture takes it.
  struct MotionFrame {
    ConstFramePtr frame;
    bool hasAlarm = false;
  };

  void StartThreads();
  void StopThreads();
  void Run();
  bool WaitRetry();
  void Reload(Control& local);
  void StampOverlay(const Control& local);
  void Capture(FramePtr frame, Control& local, bool live);
  void EncodeLoop();
  void Encode(EncodeJob& job);
  void WritePictureJob(const PictureJob& picture);
  void SwitchRecorder(const RecordingRequest& request, const Frame& frame);
  void CloseRecorder(bool reportStop);
  void WriteAudio(const uint8_t* samples, int bytes);
  void ResumeRecordingLater();

  Grabber& owner_;
  const int channel_;
  std::function<std::filesystem::path()> namer_;

  mutable std::mutex mutex_;  // guards source_, request_, control_ and motionFrame_
  std::condition_variable wake_;
  SourceInfo source_;
  CaptureRequest request_;
  Control control_;
  MotionFrame motionFrame_;

  std::thread thread_, encoder_;
  std::atomic<bool> stop_{false};
  std::atomic<ChannelState> state_{ChannelState::Stopped};
  std::atomic<double> fps_{0};
  std::atomic<bool> frameNotified_{false};
  std::atomic<int64_t> frames_{0}, recorded_{0}, dropped_{0}, reloads_{0}, queueDropped_{0};
  LatestFrameSlot slot_;
  FrameQueue queue_{kQueuedFrames};

  // Capture thread only.
  TextStamp overlayStamp_;
  FramePool pool_{kPooledFrames};
  bool keepNextFrame_ = false;  // motion was reported: the next frame is the motion frame

  // Encoder thread only (the recorder also under recorderMutex_, for the sound thread).
  std::mutex recorderMutex_;
  std::unique_ptr<AviRecorder> recorder_;
  std::unique_ptr<AudioCapture> audio_;
  JpegEncoder jpeg_;
};

Grabber::Grabber(int channel, QObject* parent)
    : QObject(parent), channel_(channel), impl_(std::make_unique<Impl>(*this, channel)) {}

Grabber::~Grabber() { Stop(); }

void Grabber::SetSource(const SourceInfo& source) {
  std::lock_guard lock(impl_->mutex_);
  impl_->source_ = source;
}

void Grabber::SetCaptureSize(int width, int height, double fps) {
  std::lock_guard lock(impl_->mutex_);
  impl_->request_.width = std::max(16, width & ~1);
  impl_->request_.height = std::max(16, height & ~1);
  impl_->request_.fps = fps > 0 ? fps : 25.0;
}

void Grabber::SetTextOverlay(const TextOverlay& overlay) {
  std::lock_guard lock(impl_->mutex_);
  impl_->control_.overlay = overlay;
  ++impl_->control_.generation;
}

void Grabber::SetAlarmFrame(bool enabled, const QRect& rect) {
  std::lock_guard lock(impl_->mutex_);
  Impl::Control& c = impl_->control_;
  const QRect placed = rect.isNull() ? c.alarmRect : rect;
  // Motion reports switch the frame many times a second; only a change costs a reload.
  if (c.alarm == enabled && c.alarmRect == placed) return;
  c.alarm = enabled;
  c.alarmRect = placed;
  ++c.generation;
}

void Grabber::SetMotionHook(std::shared_ptr<MotionHook> hook) {
  std::lock_guard lock(impl_->mutex_);
  impl_->control_.motion = std::move(hook);
  ++impl_->control_.generation;
}

void Grabber::SetRemoteFrameHandler(RemoteFrameHandler handler) {
  std::lock_guard lock(impl_->mutex_);
  impl_->control_.remote = std::move(handler);
  ++impl_->control_.generation;
}

void Grabber::SetClock(std::shared_ptr<const Clock> clock) {
  std::lock_guard lock(impl_->mutex_);
  impl_->control_.clock = std::move(clock);
  ++impl_->control_.generation;
}

void Grabber::SetRecordingNamer(std::function<std::filesystem::path()> namer) { impl_->namer_ = std::move(namer); }

void Grabber::Impl::StartThreads() {
  if (thread_.joinable()) return;
  stop_ = false;
  frameNotified_ = false;
  queue_.Reopen();
  encoder_ = std::thread([this] { EncodeLoop(); });
  thread_ = std::thread([this] { Run(); });
  ShareProcessor(channel_, thread_, encoder_);
}

void Grabber::Impl::StopThreads() {
  {
    std::lock_guard lock(mutex_);
    control_.wantRecord = false;
    control_.pendingFile.reset();
    control_.picture.reset();
    motionFrame_ = {};
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();  // closes the queue on its way out
  if (encoder_.joinable()) encoder_.join();
  slot_.Clear();
  state_ = ChannelState::Stopped;
}

void Grabber::StartPreview() {
  StopRecording();
  impl_->StartThreads();
}

bool Grabber::StartRecording(const RecordingRequest& request, QString* error) {
  CaptureRequest size;
  {
    std::lock_guard lock(impl_->mutex_);
    size = impl_->request_;
  }
  std::string refusal = AviRecorder::Check(request.compressor, size.width, size.height, size.fps);
  if (!refusal.empty()) {
    QString message = QStringLiteral("无法录像 %1：%2").arg(Q(request.file), Q(refusal));
    if (error) *error = message;
    emit ErrorOccurred(channel_, message);
    return false;
  }
  {
    std::lock_guard lock(impl_->mutex_);
    impl_->control_.wantRecord = true;
    impl_->control_.pendingFile = request;
    impl_->control_.lastRequest = request;
  }
  impl_->StartThreads();
  return true;
}

bool Grabber::SetRecordingFileName(const std::filesystem::path& file) {
  std::lock_guard lock(impl_->mutex_);
  Impl::Control& c = impl_->control_;
  if (!c.wantRecord) return false;
  c.lastRequest.file = file;
  c.pendingFile = c.lastRequest;
  return true;
}

void Grabber::StopRecording() {
  std::lock_guard lock(impl_->mutex_);
  impl_->control_.wantRecord = false;
  impl_->control_.pendingFile.reset();
}

void Grabber::Stop() { impl_->StopThreads(); }

bool Grabber::CaptureFrameTo(const std::filesystem::path& file, PictureFormat format, int quality,
                             FrameChoice choice) {
  std::lock_guard lock(impl_->mutex_);
  if (!impl_->thread_.joinable() || impl_->stop_ || impl_->control_.picture) return false;
  Impl::PendingPicture picture{file, format, quality, nullptr, false};
  if (choice == FrameChoice::AfterMotion && impl_->motionFrame_.frame) {
    // The motion frame is in hand already: it is written as it is, not a later one.
    picture.frame = std::move(impl_->motionFrame_.frame);
    picture.frameHasAlarm = impl_->motionFrame_.hasAlarm;
    impl_->motionFrame_ = {};
  }
  impl_->control_.picture = std::move(picture);
  return true;
}

ConstFramePtr Grabber::LatestFrame() {
  impl_->frameNotified_ = false;
  return impl_->slot_.Get();
}

ChannelState Grabber::state() const { return impl_->state_; }
bool Grabber::running() const { return impl_->thread_.joinable(); }
double Grabber::FrameRate() const { return impl_->fps_; }

SourceInfo Grabber::source() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->source_;
}

GrabberStats Grabber::stats() const {
  return {impl_->frames_, impl_->recorded_, impl_->dropped_, impl_->reloads_, impl_->queueDropped_};
}

bool Grabber::Impl::WaitRetry() {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, kRetryDelay, [this] { return stop_.load(); });
}

void Grabber::Impl::Run() {
  bool everOpened = false, failureReported = false;
  Control local;  // the capture thread's copy of control_
  local.generation = ~uint64_t{0};
  while (!stop_) {
    SourceInfo info;
    CaptureRequest request;
    {
      std::lock_guard lock(mutex_);
      info = source_;
      request = request_;
      Reload(local);
    }
    // The first layout of a font can take longer than a frame period, and a live source
    // would skip frames meanwhile: the text is laid out before the source starts.
    StampOverlay(local);
    std::string error;
    std::unique_ptr<FrameSource> source = OpenSource(info, request, stop_, error);
    if (!source) {
      if (stop_) break;
      if (!failureReported) {
        emit owner_.ErrorOccurred(channel_, QStringLiteral("无法打开视频源“%1”：%2").arg(info.title, Q(error)));
        failureReported = true;
      }
      if (!WaitRetry()) break;
      continue;
    }
    failureReported = false;
    fps_ = source->FrameRate();
    if (everOpened) {
      emit owner_.SourceRestored(channel_);
      ResumeRecordingLater();
    }
    everOpened = true;
    state_ = ChannelState::Previewing;
    emit owner_.PreviewStarted(channel_);

    ReadStatus status;
    int64_t droppedBefore = 0;
    for (;;) {
      FramePtr frame = pool_.Acquire(request.width, request.height);
      status = source->Read(*frame, error);
      if (status != ReadStatus::Frame) break;
      dropped_ += source->Dropped() - droppedBefore;
      droppedBefore = source->Dropped();
      frame->number = ++frames_;
      Capture(std::move(frame), local, source->Live());
    }
    source.reset();
    keepNextFrame_ = false;
    EncodeJob close;
    close.closeRecorder = true;
    queue_.Push(std::move(close), false);
    queue_.WaitIdle();  // the file is closed before the loss is told
    if (stop_) break;
    // The source went away: say so, keep the wish to record, and try again.
    state_ = ChannelState::Previewing;
    emit owner_.SourceLost(channel_, QStringLiteral("视频源“%1”中断：%2").arg(info.title, Q(error)));
    if (!WaitRetry()) break;
  }
  queue_.Close();  // the encoder writes what is queued, closes the file and ends
}

void Grabber::Impl::ResumeRecordingLater() {
  // A new name comes from the UI thread, where the naming rules and counters live.
  QMetaObject::invokeMethod(
      &owner_,
      [this] {
        bool want;
        {
          std::lock_guard lock(mutex_);
          want = control_.wantRecord && !control_.pendingFile;
        }
        if (!want) return;
        if (namer_) {
          owner_.SetRecordingFileName(namer_());
        } else {
          owner_.StopRecording();
        }
      },
      Qt::QueuedConnection);
}

// Takes the UI thread's changes into the capture thread's copy; called under mutex_.
void Grabber::Impl::Reload(Control& local) {
  if (local.generation == control_.generation) return;
  local.overlay = control_.overlay;
  local.alarm = control_.alarm;
  local.alarmRect = control_.alarmRect;
  local.motion = control_.motion;
  local.remote = control_.remote;
  local.clock = control_.clock;
  local.generation = control_.generation;
  ++reloads_;
}

void Grabber::Impl::StampOverlay(const Control& local) {
  if (!local.overlay.enabled) return;
  TDateTime now = local.clock ? local.clock->Now() : SystemClock().Now();
  overlayStamp_.Set(ExpandOverlayText(local.overlay.text, now), local.overlay.font, local.overlay.point_size,
                    local.overlay.colour_bgr);
}

// The capture thread's part of the frame path; the rest goes to the encoder with the frame.
void Grabber::Impl::Capture(FramePtr frame, Control& local, bool live) {
  EncodeJob job;
  {
    std::lock_guard lock(mutex_);
    Reload(local);
    job.wantRecord = control_.wantRecord;
    job.pendingFile = std::exchange(control_.pendingFile, std::nullopt);
  }

  // The detector sees the camera's picture only: our own time text changes every second
  // and the alarm frame appears on motion, so either would otherwise report motion itself.
  bool motion = false;
  if (local.motion) {
    if (auto result = local.motion->OnSharedFrame(frame)) {
      motion = result->motion;
      if (motion)
        emit owner_.MotionDetected(channel_, result->ratio);
      else
        emit owner_.MotionNotDetected(channel_);
    }
  }

  if (local.overlay.enabled) {
    StampOverlay(local);
    overlayStamp_.Draw(*frame, local.overlay.right, local.overlay.top, TextStamp::Align::Right);
  }
  if (local.alarm) DrawAlarmFrame(*frame, local.alarmRect);

  slot_.Put(frame);
  if (!frameNotified_.exchange(true)) emit owner_.FrameReady(channel_);

  {
    std::lock_guard lock(mutex_);
    if (motion) {
      motionFrame_ = {};  // an alarm picture from now on is of the frame after this one
    } else if (keepNextFrame_) {
      motionFrame_ = {frame, local.alarm};
    }
    if (auto picture = std::exchange(control_.picture, std::nullopt)) {
      const bool hasAlarm = picture->frame ? picture->frameHasAlarm : local.alarm;
      PictureJob p{std::move(picture->file), picture->format, picture->quality,
                   picture->frame ? std::move(picture->frame) : ConstFramePtr(frame), std::nullopt};
      // The picture shows the alarm frame when it is on by the time the picture is asked.
      if (control_.alarm && !hasAlarm) p.alarmFrame = control_.alarmRect;
      if (motionFrame_.frame == p.frame) motionFrame_ = {};
      job.pictures.push_back(std::move(p));
    }
  }
  keepNextFrame_ = motion;

  job.remote = local.remote;
  job.frame = std::move(frame);
  if (queue_.Push(std::move(job), live)) {
    ++dropped_;
    ++queueDropped_;
  }
}

void Grabber::Impl::EncodeLoop() {
  RunAsBatch();
  EncodeJob job;
  while (queue_.Pop(job)) {
    Encode(job);
    job = {};  // frees the frame before the capture thread looks for a free one
    queue_.Done();
  }
  CloseRecorder(false);
}

void Grabber::Impl::Encode(EncodeJob& job) {
  if (job.closeRecorder) CloseRecorder(false);
  if (job.frame) {
    const Frame& frame = *job.frame;
    if (job.pendingFile) SwitchRecorder(*job.pendingFile, frame);
    if (!job.wantRecord && recorder_) CloseRecorder(true);
    if (recorder_) {
      std::string error;
      bool ok;
      {
        std::lock_guard lock(recorderMutex_);
        ok = recorder_->WriteVideo(frame, error);
      }
      if (ok) {
        ++recorded_;
      } else {
        emit owner_.ErrorOccurred(channel_, QStringLiteral("录像写入失败，文件已关闭：%1").arg(Q(error)));
        {
          std::lock_guard lock(mutex_);
          control_.wantRecord = false;
        }
        CloseRecorder(true);
      }
    }
    if (job.remote) job.remote(channel_, frame.number, frame);
  }
  for (const PictureJob& picture : job.pictures) WritePictureJob(picture);
}

void Grabber::Impl::WritePictureJob(const PictureJob& picture) {
  const Frame* frame = picture.frame.get();
  Frame framed;
  if (picture.alarmFrame) {
    framed = *picture.frame;
    framed.saveCovered = false;  // a private copy: nobody keeps its original bytes
    DrawAlarmFrame(framed, *picture.alarmFrame);
    frame = &framed;
  }
  std::string error;
  bool ok = WritePicture(*frame, picture.file, picture.format, picture.quality, jpeg_, error);
  if (!ok) emit owner_.DebugLine(channel_, QStringLiteral("保存图片失败：%1").arg(Q(error)));
  emit owner_.FrameCaptured(channel_, Q(picture.file), ok);
}

void Grabber::Impl::SwitchRecorder(const RecordingRequest& request, const Frame& frame) {
  RecorderConfig config;
  config.file = request.file;
  config.compressor = request.compressor;
  config.width = frame.width;
  config.height = frame.height;
  config.fps = fps_ > 0 ? fps_.load() : 25.0;

  // Sound stays with the recording across file switches; it starts with the first file.
  if (!recorder_ && request.audio_index >= 0) {
    std::vector<AudioInputInfo> inputs = ListAudioInputs();
    std::string error;
    if (request.audio_index < static_cast<int>(inputs.size())) {
      audio_ = AudioCapture::Open(inputs[static_cast<size_t>(request.audio_index)],
                                  [this](const uint8_t* s, int n) { WriteAudio(s, n); }, error);
    } else {
      error = "no sound input " + std::to_string(request.audio_index) + " (" + std::to_string(inputs.size()) +
              " present)";
    }
    if (!audio_) emit owner_.DebugLine(channel_, QStringLiteral("录像无声音：%1").arg(Q(error)));
  }
  if (audio_) config.audio = audio_->format();

  std::string error;
  std::unique_ptr<AviRecorder> next = AviRecorder::Open(config, error);
  if (!next) {
    emit owner_.ErrorOccurred(channel_, QStringLiteral("无法录像 %1：%2").arg(Q(request.file), Q(error)));
    if (!recorder_) {
      std::lock_guard lock(mutex_);
      control_.wantRecord = false;
      audio_.reset();
    }
    return;
  }
  std::unique_ptr<AviRecorder> previous;
  {
    std::lock_guard lock(recorderMutex_);
    previous = std::exchange(recorder_, std::move(next));
  }
  if (previous) {
    std::string closeError;
    bool ok = previous->Close(closeError);
    if (!ok) emit owner_.DebugLine(channel_, QStringLiteral("关闭录像文件失败：%1").arg(Q(closeError)));
    emit owner_.RecordingClosed(channel_, Q(previous->file()), previous->frames(), ok);
  }
  state_ = ChannelState::Recording;
  emit owner_.RecordingStarted(channel_, Q(request.file));
}

void Grabber::Impl::CloseRecorder(bool reportStop) {
  audio_.reset();  // joins the sound thread before the file goes
  std::unique_ptr<AviRecorder> current;
  {
    std::lock_guard lock(recorderMutex_);
    current = std::move(recorder_);
  }
  if (!current) return;
  std::string error;
  bool ok = current->Close(error);
  if (!ok) emit owner_.DebugLine(channel_, QStringLiteral("关闭录像文件失败：%1").arg(Q(error)));
  emit owner_.RecordingClosed(channel_, Q(current->file()), current->frames(), ok);
  if (reportStop && !stop_) {
    state_ = ChannelState::Previewing;
    emit owner_.PreviewStarted(channel_);
  }
}

void Grabber::Impl::WriteAudio(const uint8_t* samples, int bytes) {
  std::lock_guard lock(recorderMutex_);
  std::string ignored;  // a failed write shows on the next video frame
  if (recorder_) recorder_->WriteAudio(samples, bytes, ignored);
}

}  // namespace vigil::capture
