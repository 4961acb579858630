/*
 * Bounded hand-off of encode jobs under one mutex and one condition variable, notified on each
 * change. Only jobs carrying a frame count toward capacity, so frameless jobs such as a close
 * request never wait and are never dropped. Pop marks the queue busy until Done, which lets
 * WaitIdle wait for the job in progress too. After Close, Pop returns false once the queue is
 * empty; Reopen allows a new run.
 */
#include "platform/capture/FrameQueue.h"

#include <algorithm>
#include <iterator>

namespace vigil::capture {

size_t FrameQueue::FramesWaiting() const {
  return static_cast<size_t>(std::count_if(jobs_.begin(), jobs_.end(), [](const EncodeJob& j) { return j.frame; }));
}

bool FrameQueue::Push(EncodeJob job, bool dropWhenFull) {
  bool dropped = false;
  {
    std::unique_lock lock(mutex_);
    if (job.frame && FramesWaiting() >= capacity_) {
      if (dropWhenFull) {
        // The oldest frame job goes. Its file switch, close request and pictures move to the job
        // after it, or to the incoming job when it was the last one queued.
        auto oldest = std::find_if(jobs_.begin(), jobs_.end(), [](const EncodeJob& j) { return j.frame; });
        auto next = std::next(oldest);
        EncodeJob& heir = next == jobs_.end() ? job : *next;
        // What was asked at the dropped frame still happens, one frame later; the newer
        // job's recording wish stands.
        if (!heir.pendingFile) heir.pendingFile = std::move(oldest->pendingFile);
        heir.closeRecorder = heir.closeRecorder || oldest->closeRecorder;
        heir.pictures.insert(heir.pictures.begin(), std::make_move_iterator(oldest->pictures.begin()),
                             std::make_move_iterator(oldest->pictures.end()));
        jobs_.erase(oldest);
        dropped = true;
      } else {
        changed_.wait(lock, [this] { return FramesWaiting() < capacity_; });
      }
    }
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
  return dropped;
}

bool FrameQueue::Pop(EncodeJob& job) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !jobs_.empty() || closed_; });
  if (jobs_.empty()) return false;
  job = std::move(jobs_.front());
  jobs_.pop_front();
  busy_ = true;
  lock.unlock();
  changed_.notify_all();  // room for a waiting Push
  return true;
}

void FrameQueue::Done() {
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  changed_.notify_all();
}

void FrameQueue::WaitIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void FrameQueue::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void FrameQueue::Reopen() {
  std::lock_guard lock(mutex_);
  closed_ = false;
}

}  // namespace vigil::capture
