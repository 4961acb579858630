// The picture side of the viewer window: one tile per camera (its last picture, frame rate
// and delay) and the 1/4/9 grid that holds the chosen cameras.
#pragma once

#include <QElapsedTimer>
#include <QGridLayout>
#include <QImage>
#include <QWidget>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "viewer/HeadlessViewer.h"

namespace vigil::viewer {

class TCameraTile : public QWidget {
  Q_OBJECT
 public:
  explicit TCameraTile(int camera, QWidget* parent = nullptr);
  int Camera() const { return camera_; }
  // Counts the frame and draws it soon; bytes that are no picture (or a giant one) leave the
  // last picture in place.
  void Offer(const TFrameEvent& frame);
  void Clear();
  // What an empty tile says under the camera's name ("等待图像……", "未连接").
  void SetIdleText(const QString& text);
  bool HasPicture() const { return !picture_.isNull(); }
  double FramesPerSecond() const;
  // Mean delay from capture to arrival over the last frames, when the frames tell it.
  std::optional<double> DelayMs() const { return delayMs_; }
  QString Caption() const;

 signals:
  void doubleClicked(int camera);
  // The first picture since the tile was made or cleared.
  void firstPicture(int camera);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;

 private:
  int camera_;
  void DecodePending();

  QImage picture_;
  QByteArray pending_;  // the newest frame not drawn yet
  bool decodeQueued_ = false;
  QString idleText_;
  std::deque<qint64> arrivals_;  // milliseconds on clock_, the last two seconds
  QElapsedTimer clock_;
  std::optional<double> delayMs_;
};

class TCameraGrid : public QWidget {
  Q_OBJECT
 public:
  explicit TCameraGrid(QWidget* parent = nullptr);
  // The cameras shown, in order; tiles of others are dropped.
  void SetCameras(const std::vector<int>& cameras);
  // 1, 4 or 9 cells; with fewer cells than cameras the cells show the first ones, starting
  // at the camera chosen with SetFirst (a double click on a tile).
  void SetCells(int cells);
  int Cells() const { return cells_; }
  void SetFirst(int camera);
  void ShowFrame(const TFrameEvent& frame);
  void ClearPictures();
  void SetIdleText(const QString& text);
  TCameraTile* Tile(int camera) const;

 signals:
  // A tile showed its first picture since the last ClearPictures.
  void firstPicture(int camera);

 private:
  void Arrange();

  QGridLayout* layout_;
  std::vector<int> cameras_;
  std::map<int, std::unique_ptr<TCameraTile>> tiles_;
  int cells_ = 4;
  int first_ = 0;
  QString idleText_;
};

}  // namespace vigil::viewer
