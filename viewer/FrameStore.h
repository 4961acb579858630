// Where the headless viewer keeps what a station sends: each frame of a camera it asked for as
// DIR/camN/NNNNNN.jpg with a line in DIR/frames.csv. A station may send anything, so the store
// is bounded: frames of cameras not asked for are dropped, at most maxFramesPerSecond frames of
// a camera are kept in any one second, and at most maxBytes go to disk in all (each file counts
// at least one 4 KiB block, so a flood of tiny frames cannot make millions of files). Once full
// it writes nothing more.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <map>
#include <vector>

#include "viewer/HeadlessViewer.h"

namespace vigil::viewer {

struct TStoreLimits {
  int maxFramesPerSecond = 60;
  qint64 maxBytes = 512LL << 20;
};

class TFrameStore {
 public:
  enum class TKept { Written, NotAsked, TooFast, Full, WriteFailed };
  struct TCameraFigures {
    int frames = 0;  // kept
    qint64 bytes = 0;
    int dropped = 0;  // too fast, or the store was full
    std::vector<double> delaysMs;
  };

  TFrameStore(const QDir& dir, std::vector<int> cameras, TStoreLimits limits = {});
  // Makes the folder and starts frames.csv; false with `error` set.
  bool Open(QString* error);
  TKept Add(const TFrameEvent& frame);
  bool Full() const { return full_; }
  bool WriteFailed() const { return writeFailed_; }
  qint64 BytesUsed() const { return used_; }
  TCameraFigures Figures(int camera) const;

 private:
  bool Charge(qint64 bytes);

  QDir dir_;
  std::vector<int> cameras_;
  TStoreLimits limits_;
  QFile csv_;
  qint64 used_ = 0;
  bool full_ = false;
  bool writeFailed_ = false;
  std::map<int, TCameraFigures> figures_;
  std::map<int, std::pair<int64_t, int>> second_;  // per camera: the arrival second and its count
};

}  // namespace vigil::viewer
