/*
 * Writes the frames a station sends to disk and keeps counts for each camera. Open must succeed
 * before Add is used, because it opens frames.csv and makes one folder per camera. Add checks, in
 * order, the camera, the per-second cap and the byte budget through Charge, then writes the CSV
 * line and the JPEG file. Charge records a full store, and after that Add refuses every frame.
 */
#include "viewer/FrameStore.h"

#include <algorithm>

namespace vigil::viewer {
namespace {

constexpr qint64 kBlock = 4096;

// Each file counts whole 4096-byte blocks, with at least one: 0 bytes count 4096, 4097 bytes count
// 8192.
qint64 OnDisk(qint64 bytes) { return std::max<qint64>(kBlock, (bytes + kBlock - 1) / kBlock * kBlock); }

}  // namespace

TFrameStore::TFrameStore(const QDir& dir, std::vector<int> cameras, TStoreLimits limits)
    : dir_(dir), cameras_(std::move(cameras)), limits_(limits) {}

bool TFrameStore::Open(QString* error) {
  if (!QDir().mkpath(dir_.path())) {
    *error = QStringLiteral("cannot create ") + dir_.path();
    return false;
  }
  csv_.setFileName(dir_.filePath(QStringLiteral("frames.csv")));
  if (!csv_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    *error = QStringLiteral("cannot write frames.csv");
    return false;
  }
  const QByteArray header = "camera,bytes,delay_ms,arrival_us\n";
  csv_.write(header);
  // The header counts against the byte budget.
  used_ = header.size();
  for (int n : cameras_)
    if (!QDir().mkpath(dir_.filePath(QStringLiteral("cam%1").arg(n)))) {
      *error = QStringLiteral("cannot create ") + dir_.filePath(QStringLiteral("cam%1").arg(n));
      return false;
    }
  return true;
}

bool TFrameStore::Charge(qint64 bytes) {
  // Once full, the store stays full even for a frame small enough to fit.
  if (full_ || used_ + bytes > limits_.maxBytes) {
    full_ = true;
    return false;
  }
  used_ += bytes;
  return true;
}

TFrameStore::TKept TFrameStore::Add(const TFrameEvent& f) {
  if (std::find(cameras_.begin(), cameras_.end(), f.camera) == cameras_.end()) return TKept::NotAsked;
  TCameraFigures& c = figures_[f.camera];
  auto& [second, count] = second_[f.camera];
  const int64_t now = f.arrivalUs / 1'000'000;
  // A frame from a new arrival second restarts that camera's count at zero.
  if (now != second) second = now, count = 0;
  if (count >= limits_.maxFramesPerSecond) {
    ++c.dropped;
    return TKept::TooFast;
  }
  QString delay;
  double delayMs = 0;
  if (f.captureUs > 0) {
    delayMs = static_cast<double>(f.arrivalUs - f.captureUs) / 1000.0;
    delay = QString::number(delayMs, 'f', 3);
  }
  const QByteArray line = QStringLiteral("%1,%2,%3,%4\n").arg(f.camera).arg(f.jpeg.size()).arg(delay).arg(f.arrivalUs).toUtf8();
  // The budget is charged before the counts, so a frame refused here does not count toward the
  // per-second cap.
  if (!Charge(OnDisk(f.jpeg.size()) + line.size())) {
    ++c.dropped;
    return TKept::Full;
  }
  ++count;
  ++c.frames;
  c.bytes += f.jpeg.size();
  if (f.captureUs > 0) c.delaysMs.push_back(delayMs);
  csv_.write(line);
  // The file number is the camera's kept count after the increment, so the first file is
  // 000001.jpg.
  QFile file(dir_.filePath(QStringLiteral("cam%1/%2.jpg").arg(f.camera).arg(c.frames, 6, 10, QLatin1Char('0'))));
  if (!file.open(QIODevice::WriteOnly) || file.write(f.jpeg) != f.jpeg.size()) {
    writeFailed_ = true;
    // The frame is already included in frames, bytes and the budget at this point.
    return TKept::WriteFailed;
  }
  return TKept::Written;
}

TFrameStore::TCameraFigures TFrameStore::Figures(int camera) const {
  const auto it = figures_.find(camera);
  return it == figures_.end() ? TCameraFigures{} : it->second;
}

}  // namespace vigil::viewer
