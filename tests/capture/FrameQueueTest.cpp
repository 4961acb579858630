// The queue between a channel's capture and its encoder: what is dropped when it is full,
// and what is never lost with a dropped frame.
#include <gtest/gtest.h>

#include <thread>

#include "platform/capture/FrameQueue.h"

using namespace vigil::capture;

namespace {

EncodeJob FrameJob(int64_t number) {
  EncodeJob job;
  job.frame = std::make_shared<Frame>();
  job.frame->number = number;
  job.wantRecord = true;
  return job;
}

std::vector<EncodeJob> Drain(FrameQueue& q) {
  q.Close();
  std::vector<EncodeJob> out;
  EncodeJob job;
  while (q.Pop(job)) {
    out.push_back(std::move(job));
    q.Done();
  }
  return out;
}

// A live source loses the oldest waiting frames, never the newest; what was asked at a
// dropped frame (a new file, a picture of that very frame) goes on with the next job.
TEST(FrameQueue, FullQueueOfALiveSourceDropsOldestAndKeepsItsRequests) {
  FrameQueue q(3);
  EncodeJob first = FrameJob(1);
  first.pendingFile = RecordingRequest{"next(1).AVI", kXvidCompressor, -1};
  first.pictures.push_back({"alarm.BMP", PictureFormat::Bmp, 90, first.frame, std::nullopt});
  EXPECT_FALSE(q.Push(std::move(first), true));
  EXPECT_FALSE(q.Push(FrameJob(2), true));
  EncodeJob third = FrameJob(3);
  third.pictures.push_back({"snap.JPG", PictureFormat::Jpeg, 90, third.frame, std::nullopt});
  EXPECT_FALSE(q.Push(std::move(third), true));
  EXPECT_TRUE(q.Push(FrameJob(4), true)) << "full: frame 1 goes";
  EXPECT_TRUE(q.Push(FrameJob(5), true)) << "then frame 2";

  auto jobs = Drain(q);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].frame->number, 3);
  EXPECT_EQ(jobs[1].frame->number, 4);
  EXPECT_EQ(jobs[2].frame->number, 5);
  // Frame 1's file switch and picture travelled with frame 2, then with frame 3.
  ASSERT_TRUE(jobs[0].pendingFile);
  EXPECT_EQ(jobs[0].pendingFile->file, "next(1).AVI");
  ASSERT_EQ(jobs[0].pictures.size(), 2u);
  EXPECT_EQ(jobs[0].pictures[0].file, "alarm.BMP");
  EXPECT_EQ(jobs[0].pictures[0].frame->number, 1) << "the picture is still of its own frame";
  EXPECT_EQ(jobs[0].pictures[1].file, "snap.JPG");
}

// A newer file request wins over the one of a dropped frame; a job without a frame (closing
// the file) never counts against the room and is never dropped.
TEST(FrameQueue, NewerFileWinsAndCloseJobsStay) {
  FrameQueue q(2);
  EncodeJob a = FrameJob(1);
  a.pendingFile = RecordingRequest{"old.AVI", kXvidCompressor, -1};
  EncodeJob b = FrameJob(2);
  b.pendingFile = RecordingRequest{"new.AVI", kXvidCompressor, -1};
  q.Push(std::move(a), true);
  q.Push(std::move(b), true);
  EncodeJob close;
  close.closeRecorder = true;
  EXPECT_FALSE(q.Push(std::move(close), true));
  EXPECT_TRUE(q.Push(FrameJob(3), true));
  auto jobs = Drain(q);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].frame->number, 2);
  EXPECT_EQ(jobs[0].pendingFile->file, "new.AVI");
  EXPECT_TRUE(jobs[1].closeRecorder);
  EXPECT_FALSE(jobs[1].frame);
  EXPECT_EQ(jobs[2].frame->number, 3);
}

// A source that is not live (a file) waits for room instead: every frame arrives, in order.
TEST(FrameQueue, SourceThatIsNotLiveWaitsForRoom) {
  FrameQueue q(2);
  std::vector<int64_t> seen;
  std::thread encoder([&] {
    EncodeJob job;
    while (q.Pop(job)) {
      std::this_thread::yield();
      seen.push_back(job.frame->number);
      job = {};
      q.Done();
    }
  });
  for (int64_t n = 1; n <= 200; ++n) EXPECT_FALSE(q.Push(FrameJob(n), false));
  q.WaitIdle();
  q.Close();
  encoder.join();
  ASSERT_EQ(seen.size(), 200u);
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<int64_t>(i + 1));
}

}  // namespace
