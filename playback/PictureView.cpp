/*
 * Implements the picture area: LoadFile reads a file as stored, Rotate turns the held image in
 * memory only, and paintEvent draws it either stretched to the whole widget or centred at its own
 * size.
 */
#include "playback/PictureView.h"

#include <QImageReader>
#include <QPainter>
#include <QTransform>

namespace vigil::playback {

QImage Rotated(const QImage& source, bool clockwise) {
  return source.transformed(QTransform().rotate(clockwise ? 90 : -90));
}

TPictureView::TPictureView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("img1"));
  setMinimumSize(160, 120);
}

bool TPictureView::LoadFile(const QString& file) {
  QImageReader reader(file);
  // Orientation tags in the file are ignored, so the picture is shown as its pixels are stored.
  reader.setAutoTransform(false);
  QImage image = reader.read();
  file_ = file;
  image_ = image;
  update();
  return !image.isNull();
}

void TPictureView::Clear() {
  image_ = QImage();
  file_.clear();
  update();
}

void TPictureView::Rotate(bool clockwise) {
  if (image_.isNull()) return;
  image_ = Rotated(image_, clockwise);
  update();
}

void TPictureView::SetStretch(bool on) {
  stretch_ = on;
  update();
}

void TPictureView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  if (image_.isNull()) return;
  if (stretch_) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), image_);
    return;
  }
  // A picture larger than the area gets a negative top-left here and is cut evenly on both sides.
  QRect r(QPoint(0, 0), image_.size());
  r.moveCenter(rect().center());
  p.drawImage(r.topLeft(), image_);
}

}  // namespace vigil::playback
