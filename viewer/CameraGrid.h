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
#include <vector>

#include "viewer/HeadlessViewer.h"

namespace vigil::viewer {

class TCameraTile : public QWidget {
  Q_OBJECT
 public:
  explicit TCameraTile(int camera, QWidget* parent = nullptr);
  int Camera() const { return camera_; }
  // False when the bytes are no picture (the tile keeps its last one).
  bool ShowFrame(const TFrameEvent& frame);
  void Clear();
  // What an empty tile says under the camera's name ("等待图像……", "未连接").
  void SetIdleText(const QString& text);
  bool HasPicture() const { return !picture_.isNull(); }
  double FramesPerSecond() const;
  // Mean delay from capture to arrival over the last frames; negative when unknown.
  double DelayMs() const { return delayMs_; }
  QString Caption() const;

 signals:
  void doubleClicked(int camera);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;

 private:
  int camera_;
  QImage picture_;
  QString idleText_;
  std::deque<qint64> arrivals_;  // milliseconds on clock_, the last two seconds
  QElapsedTimer clock_;
  double delayMs_ = -1;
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
