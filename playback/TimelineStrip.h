// A day at a glance: one row per camera along 24 hours, recordings as bars from their start
// to their last write, alarm pictures as red ticks. A click asks for what lies there.
#pragma once

#include <QVector>
#include <QWidget>

#include "playback/StoredFiles.h"

namespace vigil::playback {

struct TTimelineItem {
  QChar camera;
  QString path;
  int from_s = 0;  // second of the day
  int to_s = 0;    // inclusive; equal to from_s for a picture
};

// Where recordings and pictures lie on the day: the start from the name, else from the
// file's birth time; a recording ends at its last write (cut at midnight).
QVector<TTimelineItem> TimelineItems(const QVector<TStoredFile>& files, TDateTime day, bool spans);

class TTimelineStrip : public QWidget {
  Q_OBJECT
 public:
  explicit TTimelineStrip(QWidget* parent = nullptr);

  void SetDay(TDateTime day, QVector<TTimelineItem> recordings, QVector<TTimelineItem> pictures);
  const QVector<TTimelineItem>& Recordings() const { return recordings_; }
  const QVector<TTimelineItem>& Pictures() const { return pictures_; }
  QVector<QChar> Cameras() const { return cameras_; }
  // The point of the strip that stands for a camera's row at a second of the day.
  QPoint PointOf(QChar camera, int second) const;

 signals:
  void RecordingClicked(const QString& path, qint64 offset_ms);
  void PictureClicked(const QString& path);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  QRect Track() const;
  int RowOf(int y) const;
  int SecondAt(int x) const;

  TDateTime day_ = 0;
  QVector<TTimelineItem> recordings_;
  QVector<TTimelineItem> pictures_;
  QVector<QChar> cameras_;
};

}  // namespace vigil::playback
