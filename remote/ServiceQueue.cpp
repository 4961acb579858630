/*
 * Runs posted jobs in order on one worker thread; at destruction they get a bounded time to drain
 * before cancelling. Post, Run and the destructor share the queue and flags under one mutex.
 */
#include "remote/ServiceQueue.h"

#include <chrono>

#include "settings/DebugLog.h"

namespace vigil::remote {

// thread_ is declared last, so the worker starts only after the mutex, queue and flags it reads
// exist.
TServiceQueue::TServiceQueue(int drainMs) : drainMs_(drainMs), thread_([this] { Run(); }) {}

TServiceQueue::~TServiceQueue() {
  {
    std::unique_lock lock(mutex_);
    closing_ = true;
    wake_.notify_all();
    // On timeout the waiting jobs are dropped and the running job sees its cancel flag set.
    if (!idle_.wait_for(lock, std::chrono::milliseconds(drainMs_), [this] { return jobs_.empty() && !running_; })) {
      jobs_.clear();
      cancel_.Request();
    }
  }
  thread_.join();
}

void TServiceQueue::Post(Job job) {
  std::lock_guard lock(mutex_);
  // While closing but not yet cancelled, new jobs are still queued and drained.
  if (closing_ && cancel_.Requested()) return;
  jobs_.push_back(std::move(job));
  wake_.notify_all();
}

void TServiceQueue::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return jobs_.empty() && !running_; });
}

void TServiceQueue::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // closing and drained
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    lock.unlock();
    try {
      job(cancel_);
    } catch (const std::exception& e) {
      DebugLog.Write(QStringLiteral("webservice异常:") + QString::fromUtf8(e.what()));
    } catch (...) {
      DebugLog.Write(QStringLiteral("webservice异常"));
    }
    lock.lock();
    running_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}

}  // namespace vigil::remote
