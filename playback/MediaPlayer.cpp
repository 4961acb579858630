/*
 * Plays one recording. A worker thread owns the MediaDecoder, paces pictures and sound against a
 * steady clock and reports to the UI thread, which drives it through a command queue. The
 * TMediaPlayer methods post Commands under the worker's mutex and set state_ at once; Run takes
 * them between decode steps, and Handle tells when a seek or stop made the decoded data stale.
 * Results come back through ToUi, queued lambdas that are dropped once generation_ has moved on to
 * another Open. Close posts Quit and joins the thread before the worker is freed.
 */
#include "playback/MediaPlayer.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QFileInfo>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "playback/StoredFiles.h"

namespace vigil::playback {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A file written to within this time is taken to be recorded right now.
constexpr auto kGrowingWindow = 4s;
// How often the end of a growing file is looked at again.
constexpr auto kFollowPoll = 250ms;
// Sound is handed to the audio device this far ahead of its picture.
constexpr auto kAudioLead = 200ms;

// Modified less than 4 s ago counts as being recorded; msecsTo is negative for a time in the
// future, which counts too.
bool RecentlyWritten(const QString& file) {
  const QFileInfo fi(file);
  return fi.exists() && fi.lastModified().msecsTo(QDateTime::currentDateTime()) <
                            std::chrono::duration_cast<std::chrono::milliseconds>(kGrowingWindow).count();
}

}  // namespace

// The sound of the file through the default output, fed in push mode from the UI thread.
class TAudioOut {
 public:
  // Any failure leaves sink_ and io_ null, so every method does nothing and playback goes on
  // silent.
  TAudioOut(int sampleRate, int channels) {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return;
    format_.setSampleRate(sampleRate);
    format_.setChannelCount(channels);
    format_.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format_)) return;
    sink_ = std::make_unique<QAudioSink>(device, format_);
    // bytesForDuration takes microseconds: half a second, e.g. 48000 Hz stereo 16-bit gives 96000
    // bytes.
    sink_->setBufferSize(format_.bytesForDuration(500000));
    io_ = sink_->start();
  }
  void Write(const QByteArray& pcm) {
    if (io_) io_->write(pcm);
  }
  void Suspend() {
    if (sink_) sink_->suspend();
  }
  void Resume() {
    if (sink_) sink_->resume();
  }
  // reset stops the sink, and a new start gives a new push device, so io_ is replaced.
  void Reset() {  // drop what is queued: after a seek or stop
    if (!sink_) return;
    sink_->reset();
    io_ = sink_->start();
  }

 private:
  QAudioFormat format_;
  std::unique_ptr<QAudioSink> sink_;
  QIODevice* io_ = nullptr;
};

struct TMediaPlayer::Worker {
  enum class Cmd { Play, Pause, Stop, Seek, Speed, Quit };
  struct Command {
    Cmd cmd;
    qint64 ms = 0;
    double speed = 1;
  };

  TMediaPlayer* owner;
  QString file;
  bool paced;
  bool sound;
  std::thread thread;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Command> commands;
  // Shared with the UI thread under the mutex.
  QImage latest;
  qint64 framesShown = 0;
  MediaInfo info;
  bool following = false;
  bool framePosted = false;  // a FrameReady is on its way: do not queue another

  // Worker-thread state.
  std::unique_ptr<MediaDecoder> decoder;
  bool playing = false;
  bool atEnd = false;
  bool showOne = false;    // show the next picture even while paused (after a seek or stop)
  qint64 dropBefore = 0;   // pictures before this time are decoded but not shown
  double speed = 1;
  // The anchor maps media time anchorMedia to wall time anchorWall; Due measures every picture
  // from it.
  qint64 lastPts = 0;
  Clock::time_point anchorWall;
  qint64 anchorMedia = 0;
  Clock::time_point lastGrowth;

  Worker(TMediaPlayer* o, QString f, bool p, bool s, int g)
      : owner(o), file(std::move(f)), paced(p), sound(s), generation(g) {}

  void Post(Command c) {
    {
      std::lock_guard lock(mutex);
      commands.push_back(c);
    }
    wake.notify_all();
  }

  // Compared with the owner's generation_ on the UI thread, so a worker's late calls after another
  // Open are ignored.
  int generation;

  // Runs f on the UI thread, unless the player has moved on to another file by then.
  template <typename F>
  void ToUi(F&& f) {
    QMetaObject::invokeMethod(
        owner, [o = owner, g = generation, f = std::forward<F>(f)] { if (o->generation_ == g) f(); },
        Qt::QueuedConnection);
  }

  void Anchor() {
    anchorWall = Clock::now();
    anchorMedia = lastPts;
  }
  // E.g. anchorMedia 1000, ms 1400, speed 2: due 200 ms after anchorWall.
  Clock::time_point Due(qint64 ms) const {
    const double real = static_cast<double>(ms - anchorMedia) / speed;
    return anchorWall + std::chrono::microseconds(static_cast<int64_t>(real * 1000.0));
  }

  // The seek error is not reported; dropBefore hides the pictures decoded between the key frame
  // and `ms`, and lastPts = ms makes Anchor map `ms` to now.
  void SeekTo(qint64 ms) {
    QString error;
    decoder->Seek(ms, error);
    dropBefore = ms;
    showOne = true;
    atEnd = false;
    lastPts = ms;
    Anchor();
  }

  // Runs the commands queued so far; true when a seek or stop made the decoded data stale.
  bool Handle(std::unique_lock<std::mutex>& lock) {
    bool stale = false;
    // Quit is left queued so the loop in Run can end on it; the mutex is released while each
    // command runs so the UI thread can post meanwhile.
    while (!commands.empty() && commands.front().cmd != Cmd::Quit) {
      const Command c = commands.front();
      commands.pop_front();
      lock.unlock();
      switch (c.cmd) {
        case Cmd::Play:
          // Play after the end starts again from 0.
          if (atEnd) {
            SeekTo(0);
            stale = true;
          }
          playing = true;
          Anchor();
          break;
        case Cmd::Pause: playing = false; break;
        case Cmd::Stop:
          playing = false;
          SeekTo(0);
          stale = true;
          break;
        case Cmd::Seek:
          // Clamped to [0, duration-1]: e.g. duration 60000 gives at most 59999, duration 0 gives
          // 0.
          SeekTo(std::clamp<qint64>(c.ms, 0, std::max<qint64>(decoder->info().duration_ms - 1, 0)));
          stale = true;
          break;
        case Cmd::Speed:
          speed = c.speed;
          Anchor();
          break;
        case Cmd::Quit: break;  // stays queued: the loop ends on it
      }
      lock.lock();
    }
    return stale;
  }

  qint64 FrameMs() const {
    const double fps = decoder->info().fps;
    // E.g. 25 fps gives 40 ms; an unknown rate gives 1 ms.
    return fps > 0 ? static_cast<qint64>(1000.0 / fps) : 1;
  }

  bool QuitAsked() const {
    // Called with the mutex held; scans the whole queue, so a Quit behind other commands still
    // ends the loop.
    return std::any_of(commands.begin(), commands.end(), [](const Command& c) { return c.cmd == Cmd::Quit; });
  }

  // Waits until `due` or a command; true when a command came.
  bool WaitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point due) {
    // The predicate's value: true when a command is waiting, even if `due` has passed.
    return wake.wait_until(lock, due, [this] { return !commands.empty(); });
  }

  void Publish(VideoPicture& picture) {
    bool post = false;
    {
      std::lock_guard lock(mutex);
      // Cleared below so that only `latest` and the UI hold the pooled buffer and the decoder can
      // take it back once they let go.
      latest = picture.image;  // shared: the decoder writes into a fresh image next time
      ++framesShown;
      post = !framePosted;
      framePosted = true;
    }
    picture.image = QImage();
    lastPts = picture.pts_ms;
    showOne = false;
    if (post) ToUi([o = owner, ms = lastPts] { o->OnFrame(ms); });
  }

  void Run() {
    QString error;
    decoder = MediaDecoder::Open(file.toStdString(), error);
    // Followed only when the file has no index and was written within kGrowingWindow.
    const bool growing = decoder && !decoder->info().indexed && RecentlyWritten(file);
    if (decoder) {
      decoder->SetFollow(growing);
      std::lock_guard lock(mutex);
      info = decoder->info();
      following = growing;
    }
    lastGrowth = Clock::now();
    const bool ok = decoder != nullptr;
    ToUi([o = owner, ok, error] { o->OnOpened(ok, error); });
    if (!ok) {
      std::unique_lock lock(mutex);
      // A failed open still waits for Quit, so Close's join returns and no call races the thread's
      // end.
      wake.wait(lock, [this] { return QuitAsked(); });
      return;
    }
    showOne = true;  // the first picture appears at once, playing or not
    Anchor();

    VideoPicture picture;
    AudioChunk audio;
    std::unique_lock lock(mutex);
    for (;;) {
      if (QuitAsked()) return;
      Handle(lock);
      if (!playing && !showOne) {
        wake.wait(lock, [this] { return !commands.empty(); });
        continue;
      }
      lock.unlock();
      // Sound is decoded only while playing, paced, at normal speed, with sound on; otherwise Next
      // skips its packets.
      const bool wantAudio = sound && paced && playing && speed == 1.0 && decoder->info().has_audio;
      // Decoding runs without the lock so the UI thread's calls never wait on it.
      const MediaDecoder::Step step = decoder->Next(picture, audio, wantAudio, error);
      const qint64 known = decoder->info().duration_ms;
      lock.lock();
      // The duration of an unindexed file grows as Next reads on; the UI is told each change.
      if (known != info.duration_ms) {
        info.duration_ms = known;
        info.frames = decoder->info().frames;
        ToUi([o = owner, known] { emit o->DurationChanged(known); });
      }
      if (!commands.empty() && Handle(lock)) continue;  // a seek came: this data is stale

      switch (step) {
        case MediaDecoder::Step::Video:
          // After a seek: skip to the picture that covers the time asked for.
          if (picture.pts_ms + FrameMs() <= dropBefore) break;
          // A command that is neither seek nor stop, arriving while waiting, lets the picture show
          // at once instead of waiting again.
          if (playing && paced && !showOne && WaitUntil(lock, Due(picture.pts_ms))) {
            if (Handle(lock)) break;
          }
          lock.unlock();
          Publish(picture);
          lock.lock();
          break;
        case MediaDecoder::Step::Audio:
          if (audio.pts_ms < dropBefore) break;
          // Sound goes out kAudioLead before its picture's due time.
          if (WaitUntil(lock, Due(audio.pts_ms) - kAudioLead) && Handle(lock)) break;
          ToUi([o = owner, pcm = audio.pcm] { o->OnAudio(pcm); });
          break;
        case MediaDecoder::Step::End:
          // A file that grew is read on; no growth for kGrowingWindow stops following so the next
          // End flushes the last pictures; otherwise the worker polls every 250 ms, waking early
          // for a command.
          if (following) {
            lock.unlock();
            const bool grew = decoder->Refresh();
            lock.lock();
            if (grew) {
              lastGrowth = Clock::now();
            } else if (Clock::now() - lastGrowth > kGrowingWindow) {
              following = false;  // recording ended: play out what is left
              decoder->SetFollow(false);
            } else {
              WaitUntil(lock, Clock::now() + kFollowPoll);
            }
            break;
          }
          showOne = false;
          // OnEnd is sent once per end: while playing, or the first time the end is reached paused
          // (e.g. a seek near the end).
          if (playing || !atEnd) {
            playing = false;
            atEnd = true;
            ToUi([o = owner] { o->OnEnd(); });
          }
          break;
        case MediaDecoder::Step::Error:
          playing = false;
          showOne = false;
          atEnd = true;
          ToUi([o = owner, error] {
            emit o->Notice(error);
            o->OnEnd();
          });
          break;
      }
    }
  }
};

TMediaPlayer::TMediaPlayer(QObject* parent) : QObject(parent) {}

TMediaPlayer::~TMediaPlayer() { Close(); }

void TMediaPlayer::Open(const QString& file, bool autoPlay) {
  // The old worker is joined first; ++generation_ makes its still-queued calls no-ops.
  Close();
  file_ = file;
  position_ = 0;
  durationSeen_ = -1;
  // paced_ and sound_ are taken here, so SetPaced and SetSoundEnabled apply from the next Open.
  worker_ = std::make_unique<Worker>(this, file, paced_, sound_, ++generation_);
  worker_->speed = speed_;
  if (autoPlay) worker_->Post({Worker::Cmd::Play});
  SetState(State::Opening);
  // Started after speed and Play are set, so Run sees them before its first step.
  worker_->thread = std::thread([w = worker_.get()] { w->Run(); });
}

void TMediaPlayer::Close() {
  if (worker_) {
    worker_->Post({Worker::Cmd::Quit});
    if (worker_->thread.joinable()) worker_->thread.join();
    worker_.reset();
  }
  audio_.reset();
  if (state_ != State::Closed) SetState(State::Closed);
}

void TMediaPlayer::Play() {
  if (!worker_ || state_ == State::Failed) return;
  worker_->Post({Worker::Cmd::Play});
  if (audio_) audio_->Resume();
  // While Opening the state waits for OnOpened, which reads the queued Play.
  if (state_ != State::Opening) SetState(State::Playing);
}

void TMediaPlayer::Pause() {
  if (!worker_ || state_ == State::Failed) return;
  worker_->Post({Worker::Cmd::Pause});
  if (audio_) audio_->Suspend();
  if (state_ != State::Opening) SetState(State::Paused);
}

void TMediaPlayer::Stop() {
  if (!worker_ || state_ == State::Failed) return;
  worker_->Post({Worker::Cmd::Stop});
  if (audio_) audio_->Reset();
  position_ = 0;
  if (state_ != State::Opening) SetState(State::Stopped);
}

void TMediaPlayer::Seek(qint64 ms) {
  if (!worker_ || state_ == State::Failed) return;
  worker_->Post({Worker::Cmd::Seek, ms});
  if (audio_) audio_->Reset();
  position_ = ms;
}

void TMediaPlayer::SetSpeed(double ratio) {
  // E.g. 20 becomes 16; at any speed but 1 the worker stops sending sound, so the queued sound is
  // dropped.
  speed_ = std::clamp(ratio, 0.1, 16.0);
  if (worker_) worker_->Post({Worker::Cmd::Speed, 0, speed_});
  if (audio_ && speed_ != 1.0) audio_->Reset();
}

void TMediaPlayer::SetPaced(bool paced) { paced_ = paced; }
void TMediaPlayer::SetSoundEnabled(bool on) { sound_ = on; }

MediaInfo TMediaPlayer::info() const {
  if (!worker_) return {};
  std::lock_guard lock(worker_->mutex);
  return worker_->info;
}

qint64 TMediaPlayer::duration() const { return info().duration_ms; }

QImage TMediaPlayer::CurrentFrame() const {
  if (!worker_) return {};
  std::lock_guard lock(worker_->mutex);
  return worker_->latest;
}

qint64 TMediaPlayer::FramesShown() const {
  if (!worker_) return 0;
  std::lock_guard lock(worker_->mutex);
  return worker_->framesShown;
}

bool TMediaPlayer::Following() const {
  if (!worker_) return false;
  std::lock_guard lock(worker_->mutex);
  return worker_->following;
}

void TMediaPlayer::SetState(State s) {
  state_ = s;
  emit StateChanged();
}

void TMediaPlayer::OnOpened(bool ok, const QString& message) {
  if (!ok) {
    SetState(State::Failed);
    emit OpenFailed(message);
    return;
  }
  const MediaInfo i = info();
  // Created with the worker's wantAudio conditions except speed.
  if (i.has_audio && sound_ && paced_) audio_ = std::make_unique<TAudioOut>(i.sample_rate, i.channels);
  bool playing = false;
  {
    std::lock_guard lock(worker_->mutex);
    // A Play posted before the open finished may still be queued, so both the queue and the
    // worker's flag count.
    playing = std::any_of(worker_->commands.begin(), worker_->commands.end(),
                          [](const Worker::Command& c) { return c.cmd == Worker::Cmd::Play; }) ||
              worker_->playing;
  }
  SetState(playing ? State::Playing : State::Stopped);
  emit Opened();
  emit DurationChanged(i.duration_ms);
  if (Following())
    emit Notice(QStringLiteral("此录像正在录制中，可播放到已写入磁盘的最后一秒。"));
  else if (!i.indexed)
    emit Notice(QStringLiteral("此录像文件没有正常结束（可能因断电或程序异常退出），只能播放到中断之处（%1）。")
                    .arg(HmsText(i.duration_ms / 1000)));
}

void TMediaPlayer::OnFrame(qint64 ms) {
  if (!worker_) return;
  {
    std::lock_guard lock(worker_->mutex);
    // Lets the worker queue the next FrameReady; pictures published meanwhile only replaced
    // `latest`.
    worker_->framePosted = false;
  }
  position_ = ms;
  emit FrameReady(ms);
}

void TMediaPlayer::OnAudio(const QByteArray& pcm) {
  if (audio_ && state_ == State::Playing && speed_ == 1.0) audio_->Write(pcm);
}

void TMediaPlayer::OnEnd() {
  // Paused at the end; the worker's atEnd makes the next Play start from 0.
  SetState(State::Paused);
  emit Finished();
}

}  // namespace vigil::playback
