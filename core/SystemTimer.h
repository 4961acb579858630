// The one-second system timer tmrSys: run time, timed shutdown, the monitoring window, the
// day folder, the rotation of recording files, free space and CPU, the counters, the
// low-disk action, the detectors and the news page, in that order, each tick.
// The status line's texts go out as signals, so the core knows no labels.
#pragma once

#include <QObject>
#include <QTimer>

#include "platform/DateTime.h"

namespace vigil {

class TChannels;
class TStation;

// What the status line shows, as of one tick.
struct TStatusCounters {
  int SavedVideos = 0;
  int SavedPictures = 0;
  int MailsSent = 0;
  int PicturesUploaded = 0;
};

class TSystemTimer final : public QObject {
  Q_OBJECT
 public:
  explicit TSystemTimer(TChannels& channels);

  void Start() { tmrSys_.start(); }
  void Stop() { tmrSys_.stop(); }
  // One tick; also called by tests that drive the clock themselves.
  void tmrSysTimer();
  QTimer& tmrSys() { return tmrSys_; }

 signals:
  void RunTimeChanged(const QString& text);    // once a minute
  void FreeSpaceChanged(const QString& text);  // free space of the picture drive
  void CpuUsageChanged(const QString& text);
  void CountersChanged(const TStatusCounters& counters);

 private:
  void RotateRecordings(TDateTime now);
  void LowDisk();

  TChannels& channels_;
  TStation& station_;
  QTimer tmrSys_;
  bool scheduleRunning_ = false;  // a start or stop of the monitoring window is under way
  QString shutdownMinute_;        // the minute the shutdown was last asked for
};

}  // namespace vigil
