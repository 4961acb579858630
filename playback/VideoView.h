// The player's display area: black, the newest picture drawn at its aspect ratio.
#pragma once

#include <QImage>
#include <QWidget>

namespace vigil::playback {

class TVideoView : public QWidget {
  Q_OBJECT
 public:
  explicit TVideoView(QWidget* parent = nullptr);
  void SetFrame(const QImage& frame);
  void Clear();
  qint64 FramesPainted() const { return painted_; }

 signals:
  void DoubleClicked();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;

 private:
  QImage frame_;
  qint64 painted_ = 0;
};

}  // namespace vigil::playback
