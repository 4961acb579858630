// One channel's capture engine: a capture thread reading its source and running the frame
// path (motion hook, overlay, alarm frame, preview slot), and an encoder thread behind a
// queue of a few frames (recorder, remote-frame hook, pictures), so that one slow encode
// does not make a live camera skip frames. Commands are called on the UI thread; every
// event reaches the UI thread as a queued signal, except the remote-frame handler, which
// runs on the encoder thread.
#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/DateTime.h"
#include "platform/capture/Compressors.h"
#include "platform/capture/Frame.h"
#include "platform/capture/Overlay.h"
#include "platform/capture/Picture.h"
#include "platform/capture/Sources.h"

namespace vigil::capture {

struct MotionResult {
  bool motion = false;
  double ratio = 0;
};

// The motion detector as the frame path sees it: called on the capture thread with every
// frame, before the overlay and the alarm frame are drawn; nothing means "no comparison
// made for this frame".
class MotionHook {
 public:
  virtual ~MotionHook() = default;
  virtual std::optional<MotionResult> OnFrame(const Frame& frame) = 0;
  // The same with the frame's owner: a hook that keeps the frame past the call sets
  // Frame::saveCovered, so that the overlay drawn afterwards saves the bytes it covers.
  virtual std::optional<MotionResult> OnSharedFrame(const FramePtr& frame) { return OnFrame(*frame); }
};

// Called on the encoder thread for every frame; the frame is valid only during the call.
using RemoteFrameHandler = std::function<void(int channel, int64_t number, const Frame& frame)>;

struct RecordingRequest {
  std::filesystem::path file;
  int compressor = kXvidCompressor;
  int audio_index = -1;  // into ListAudioInputs(); below 0: no sound
};

enum class ChannelState { Stopped, Previewing, Recording };

struct GrabberStats {
  int64_t frames = 0;    // frames taken from the source
  int64_t recorded = 0;  // frames written to recordings
  // Frames lost because the channel fell behind: skipped by a live source, or the oldest
  // waiting for the encoder when its queue was full.
  int64_t dropped = 0;
  int64_t settings_reloads = 0;  // times the capture thread took a changed set of settings
  int64_t queue_dropped = 0;  // of `dropped`, those lost at the full encoder queue
};

// Which frame CaptureFrameTo writes.
enum class FrameChoice {
  Next,         // the next frame to come
  AfterMotion,  // the frame that followed the last motion report, when not written yet
};

class Grabber : public QObject {
  Q_OBJECT
 public:
  explicit Grabber(int channel, QObject* parent = nullptr);
  ~Grabber() override;

  int channel() const { return channel_; }

  // These two take effect at the next start.
  void SetSource(const SourceInfo& source);
  void SetCaptureSize(int width, int height, double fps = 25.0);
  // These take effect at the next frame.
  void SetTextOverlay(const TextOverlay& overlay);
  void SetAlarmFrame(bool enabled, const QRect& rect = {});
  void SetMotionHook(std::shared_ptr<MotionHook> hook);
  void SetRemoteFrameHandler(RemoteFrameHandler handler);
  void SetClock(std::shared_ptr<const Clock> clock);
  // Names the next file when a lost source comes back during a recording; called on the UI
  // thread. Without a namer the channel comes back previewing.
  void SetRecordingNamer(std::function<std::filesystem::path()> namer);

  // Starts capture if needed and stops a recording.
  void StartPreview();
  // Starts capture if needed and records; while recording, switches to the new file as
  // SetRecordingFileName does. False (and ErrorOccurred) when the compressor cannot encode
  // this picture: nothing is written then.
  bool StartRecording(const RecordingRequest& request, QString* error = nullptr);
  // While recording: the current file is closed after the frame in hand and the next frame
  // starts `file`. False when not recording.
  bool SetRecordingFileName(const std::filesystem::path& file);
  void StopRecording();  // back to preview
  void Stop();

  // Writes a frame to `file` (see FrameChoice; without a motion frame in hand AfterMotion
  // takes the next one), with the alarm frame when it is switched on by then. Refused while
  // the channel is stopped or a picture is still pending. FrameCaptured reports the outcome.
  bool CaptureFrameTo(const std::filesystem::path& file, PictureFormat format, int quality = 90,
                      FrameChoice choice = FrameChoice::Next);

  // The newest frame for the preview; also re-arms FrameReady.
  ConstFramePtr LatestFrame();
  ChannelState state() const;
  bool running() const;
  double FrameRate() const;
  GrabberStats stats() const;
  SourceInfo source() const;

 signals:
  void PreviewStarted(int channel);
  void RecordingStarted(int channel, const QString& file);
  void RecordingClosed(int channel, const QString& file, qint64 frames, bool ok);
  void SourceLost(int channel, const QString& message);
  void SourceRestored(int channel);
  // A message for the user (and the debug log): source cannot be opened, write failed ...
  void ErrorOccurred(int channel, const QString& message);
  // A debug line only.
  void DebugLine(int channel, const QString& text);
  void FrameCaptured(int channel, const QString& file, bool ok);
  void MotionDetected(int channel, double ratio);
  void MotionNotDetected(int channel);
  // A new frame is in the slot; sent again only after LatestFrame() was called.
  void FrameReady(int channel);

 private:
  class Impl;  // the threads, the recorder, sound and JPEG encoder
  const int channel_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vigil::capture
