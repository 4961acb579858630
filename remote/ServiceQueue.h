// Runs the account service's calls one after another on a thread of their own, so that a
// slow or absent service never holds the window; each job's outcome is posted back to the
// UI thread by the job itself.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Transfer.h"

namespace vigil::remote {

class TServiceQueue {
 public:
  using Job = std::function<void(TransferCancel& cancel)>;

  // At destruction the queued jobs get up to `drainMs` to finish, then the running one is
  // cut off and the rest are dropped.
  explicit TServiceQueue(int drainMs = 5'000);
  ~TServiceQueue();
  TServiceQueue(const TServiceQueue&) = delete;
  TServiceQueue& operator=(const TServiceQueue&) = delete;

  void Post(Job job);
  // Waits until every job posted so far has run (tests).
  void WaitIdle();

 private:
  void Run();

  const int drainMs_;
  TransferCancel cancel_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  bool running_ = false;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace vigil::remote
