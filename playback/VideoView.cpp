#include "playback/VideoView.h"

#include <QPainter>
#include <QRegion>

namespace vigil::playback {

TVideoView::TVideoView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pnlVideo"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(160, 120);
  setFocusPolicy(Qt::ClickFocus);
}

void TVideoView::SetFrame(const QImage& frame) {
  frame_ = frame;
  update();
}

void TVideoView::Clear() {
  frame_ = QImage();
  update();
}

void TVideoView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (frame_.isNull()) {
    p.fillRect(rect(), Qt::black);
    return;
  }
  QSize size = frame_.size().scaled(this->size(), Qt::KeepAspectRatio);
  QRect target(QPoint(0, 0), size);
  target.moveCenter(rect().center());
  // Only the bars beside the picture are filled: the picture covers the rest.
  const QRegion bars = QRegion(rect()).subtracted(target);
  for (const QRect& r : bars) p.fillRect(r, Qt::black);
  // At its own size the picture is copied as it is; scaled, a smooth filter is worth its cost.
  if (size != frame_.size()) p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, frame_);
  ++painted_;
}

void TVideoView::mouseDoubleClickEvent(QMouseEvent*) { emit DoubleClicked(); }

}  // namespace vigil::playback
