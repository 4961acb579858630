// The detector grid over a camera's live picture: 10 × 10 cells, each with its sensitivity
// digit (0 = not checked). A click or a drag sets the cells it touches to the brush digit;
// the arrow keys move a cursor cell and a digit key sets it. Cells that the detector saw
// change flash red.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>

#include "dialogs/DialogHost.h"

namespace vigil {

inline constexpr int kGridCells = 10;
using TGridDigits = std::array<uint8_t, kGridCells * kGridCells>;  // row by row

// The detector's rule: the first 109 characters, blanks around them removed, must be ten
// groups of ten digits separated by single spaces.
std::optional<TGridDigits> ParseGridText(const QString& text);
QString GridText(const TGridDigits& digits);
TGridDigits UniformGrid(int digit);

class TDetectionGridView : public QWidget {
  Q_OBJECT
 public:
  explicit TDetectionGridView(QWidget* parent = nullptr);

  void SetDigits(const TGridDigits& digits);
  const TGridDigits& Digits() const { return digits_; }
  void SetBrush(int digit) { brush_ = digit; }
  int Brush() const { return brush_; }
  void SetPicture(const QImage& picture);
  // Cells the detector saw change now; `flashOn` is the blink phase.
  void SetTriggered(const TCellMask& cells, bool flashOn);
  const TCellMask& Triggered() const { return triggered_; }
  // The cell under a point of the widget, -1 outside.
  int CellAt(const QPoint& p) const;
  QRect CellRect(int cell) const;

 signals:
  // The user changed at least one cell.
  void DigitsEdited();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void Paint(int cell, int digit);
  TGridDigits digits_{};
  int brush_ = 0;
  int cursor_ = 0;
  QPoint lastDrag_;
  QImage picture_;
  TCellMask triggered_;
  bool flashOn_ = false;
};

}  // namespace vigil
