// The hand-off between a channel's capture thread and its encoder thread: a few frames with
// what the encoder has to do with each. Internal to the capture layer.
#pragma once

#include <QRect>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/capture/Grabber.h"

namespace vigil::capture {

struct PictureJob {
  std::filesystem::path file;
  PictureFormat format = PictureFormat::Jpeg;
  int quality = 90;
  ConstFramePtr frame;
  std::optional<QRect> alarmFrame;  // drawn on a copy first: the frame was taken without it
};

struct EncodeJob {
  FramePtr frame;  // null for a job without a frame
  bool wantRecord = false;
  std::optional<RecordingRequest> pendingFile;  // open this file with the frame
  bool closeRecorder = false;  // the source went away: close the file before anything else
  RemoteFrameHandler remote;
  std::vector<PictureJob> pictures;
};

class FrameQueue {
 public:
  explicit FrameQueue(size_t capacity) : capacity_(capacity < 2 ? 2 : capacity) {}

  // Capture thread. When `capacity` frames wait already, a live source drops the oldest
  // waiting frame (its file switch and pictures go on with the next job) and Push returns
  // true; any other source waits for room, so that no frame is lost.
  bool Push(EncodeJob job, bool dropWhenFull);
  // Encoder thread: the next job; false once closed and empty. Call Done() after the job.
  bool Pop(EncodeJob& job);
  void Done();
  // Until every job pushed so far is done.
  void WaitIdle();
  // No more jobs; Pop drains what is queued, then returns false.
  void Close();
  void Reopen();

 private:
  size_t FramesWaiting() const;

  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<EncodeJob> jobs_;
  bool busy_ = false;
  bool closed_ = false;
};

}  // namespace vigil::capture
