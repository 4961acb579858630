// The picture area of the browser (img1): a picture centred at its size, or stretched to
// fill the area; turned by quarter turns for showing only (never saved).
#pragma once

#include <QImage>
#include <QWidget>

namespace vigil::playback {

// The picture turned a quarter clockwise (or counter-clockwise): W x H gives H x W.
QImage Rotated(const QImage& source, bool clockwise);

class TPictureView : public QWidget {
  Q_OBJECT
 public:
  explicit TPictureView(QWidget* parent = nullptr);

  // False (and the area cleared) when the file is no picture Qt can read.
  bool LoadFile(const QString& file);
  void Clear();
  void Rotate(bool clockwise);
  void SetStretch(bool on);

  const QImage& Picture() const { return image_; }
  QString File() const { return file_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_;
  QString file_;
  bool stretch_ = false;
};

}  // namespace vigil::playback
