/*
 * Converts detector grids between their 109-character text and a 100-digit array, and implements
 * the grid editor widget. For valid text, ParseGridText and GridText undo each other: ten groups
 * of ten digits joined by single spaces. The widget keeps the digits, the brush, a cursor cell and
 * the triggered mask. Mouse presses, drags and digit keys all go through Paint, which changes one
 * cell, repaints only that rectangle and emits DigitsEdited only when the digit really changed.
 */
#include "DetectionGridView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace vigil {
namespace {
// Ten groups of ten digits plus nine separating spaces: 100 + 9 = 109.
constexpr qsizetype kGridTextLength = 109;
}

std::optional<TGridDigits> ParseGridText(const QString& text) {
  // Characters after the 109th are ignored, but a leading blank is counted in the 109 and then
  // trimmed away, so " 0000…" leaves 108 characters and fails.
  const QString t = text.left(kGridTextLength).trimmed();
  if (t.size() != kGridTextLength) return std::nullopt;
  TGridDigits digits{};
  for (qsizetype i = 0; i < t.size(); ++i) {
    const QChar c = t[i];
    // Positions 10, 21, …, 98 must be spaces; a digit at position i goes to row i / 11 and column
    // i % 11, e.g. i = 23 gives row 2, column 1, cell 21.
    if (i % 11 == 10) {
      if (c != QLatin1Char(' ')) return std::nullopt;
      continue;
    }
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    digits[static_cast<size_t>((i / 11) * kGridCells + i % 11)] = static_cast<uint8_t>(c.unicode() - '0');
  }
  return digits;
}

QString GridText(const TGridDigits& digits) {
  QString text;
  text.reserve(kGridTextLength);
  for (int r = 0; r < kGridCells; ++r) {
    // A space goes before every row but the first, so the result is exactly 109 characters.
    if (r > 0) text += QLatin1Char(' ');
    for (int c = 0; c < kGridCells; ++c)
      text += QLatin1Char(static_cast<char>('0' + digits[static_cast<size_t>(r * kGridCells + c)]));
  }
  return text;
}

TGridDigits UniformGrid(int digit) {
  TGridDigits d;
  // Out-of-range digits are clamped: UniformGrid(12) fills with 9 and UniformGrid(-1) fills with
  // 0.
  d.fill(static_cast<uint8_t>(std::clamp(digit, 0, 9)));
  return d;
}

TDetectionGridView::TDetectionGridView(QWidget* parent) : QWidget(parent) {
  setFixedSize(320, 240);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(false);
  setCursor(Qt::CrossCursor);
  setToolTip(QStringLiteral("点击或拖动设置格子的灵敏度数字（0 = 不检测）；方向键移动，数字键设置"));
}

void TDetectionGridView::SetDigits(const TGridDigits& digits) {
  digits_ = digits;
  update();
}

void TDetectionGridView::SetPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

void TDetectionGridView::SetTriggered(const TCellMask& cells, bool flashOn) {
  // Skipping equal states keeps the live timer's polls from repainting when nothing changed.
  if (cells == triggered_ && flashOn == flashOn_) return;
  triggered_ = cells;
  flashOn_ = flashOn;
  update();
}

QRect TDetectionGridView::CellRect(int cell) const {
  const int r = cell / kGridCells, c = cell % kGridCells;
  // Edges come from (c + 1) * width / 10, so neighbouring cells share edges without gaps; cell 23
  // spans x 96..128 and y 48..72 at 320 × 240.
  const int x0 = c * width() / kGridCells, x1 = (c + 1) * width() / kGridCells;
  const int y0 = r * height() / kGridCells, y1 = (r + 1) * height() / kGridCells;
  return QRect(x0, y0, x1 - x0, y1 - y0);
}

int TDetectionGridView::CellAt(const QPoint& p) const {
  if (!rect().contains(p)) return -1;
  // For example, the point (100, 50) gives column 3 and row 2, which is cell 23.
  const int c = std::min(kGridCells - 1, p.x() * kGridCells / width());
  const int r = std::min(kGridCells - 1, p.y() * kGridCells / height());
  return r * kGridCells + c;
}

void TDetectionGridView::Paint(int cell, int digit) {
  // CellAt returns -1 when a drag leaves the widget, and such points are ignored.
  if (cell < 0) return;
  auto& d = digits_[static_cast<size_t>(cell)];
  // No signal for an unchanged digit, so dragging over cells that already hold the brush emits
  // nothing.
  if (d == digit) return;
  d = static_cast<uint8_t>(digit);
  update(CellRect(cell));
  emit DigitsEdited();
}

void TDetectionGridView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (picture_.isNull()) {
    p.fillRect(rect(), QColor(40, 40, 40));
    p.setPen(QColor(160, 160, 160));
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("镜头未在监控中"));
  } else {
    p.drawImage(rect(), picture_);
  }
  QFont small = font();
  small.setPixelSize(10);
  p.setFont(small);
  for (int cell = 0; cell < kGridCells * kGridCells; ++cell) {
    const QRect r = CellRect(cell);
    const int digit = digits_[static_cast<size_t>(cell)];
    if (digit == 0) p.fillRect(r, QColor(0, 0, 0, 140));  // not checked: dimmed
    // Drawn after the dimming, so a zero cell that triggered shows both tints.
    if (flashOn_ && triggered_.test(static_cast<size_t>(cell))) p.fillRect(r, QColor(255, 0, 0, 130));
    p.setPen(QColor(255, 255, 0));
    p.drawText(r.adjusted(2, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop, QString::number(digit));
  }
  p.setPen(QColor(0, 255, 0, 150));
  for (int i = 1; i < kGridCells; ++i) {
    const int x = i * width() / kGridCells, y = i * height() / kGridCells;
    p.drawLine(x, 0, x, height());
    p.drawLine(0, y, width(), y);
  }
  if (hasFocus()) {
    p.setPen(QPen(Qt::white, 2));
    p.drawRect(CellRect(cursor_).adjusted(1, 1, -1, -1));
  }
}

void TDetectionGridView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  lastDrag_ = e->position().toPoint();
  const int cell = CellAt(lastDrag_);
  if (cell >= 0) cursor_ = cell;
  Paint(cell, brush_);
}

void TDetectionGridView::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) return;
  // Every cell along the way: a quick drag delivers few positions.
  const QPoint to = e->position().toPoint();
  const QPoint step = to - lastDrag_;
  // One sample per 4 pixels of movement: a drag from x 0 to 40 paints at x 4, 8, …, 40, so no
  // 32-pixel-wide cell is skipped.
  const int steps = std::max(1, std::max(std::abs(step.x()), std::abs(step.y())) / 4);
  for (int i = 1; i <= steps; ++i) Paint(CellAt(lastDrag_ + step * i / steps), brush_);
  lastDrag_ = to;
}

void TDetectionGridView::keyPressEvent(QKeyEvent* e) {
  int r = cursor_ / kGridCells, c = cursor_ % kGridCells;
  switch (e->key()) {
    case Qt::Key_Left: c = std::max(0, c - 1); break;
    case Qt::Key_Right: c = std::min(kGridCells - 1, c + 1); break;
    case Qt::Key_Up: r = std::max(0, r - 1); break;
    case Qt::Key_Down: r = std::min(kGridCells - 1, r + 1); break;
    case Qt::Key_Space: Paint(cursor_, brush_); return;
    default:
      // Only unmodified digit keys set the cell; the rest fall through to the base handler.
      if (e->key() >= Qt::Key_0 && e->key() <= Qt::Key_9 && e->modifiers() == Qt::NoModifier) {
        Paint(cursor_, e->key() - Qt::Key_0);
        return;
      }
      // The base handler ignores the key, so keys such as Tab or Escape reach the dialog.
      QWidget::keyPressEvent(e);
      return;
  }
  // At an edge the arrow is clamped and the cursor stays put; it is still repainted.
  cursor_ = r * kGridCells + c;
  update();
}

void TDetectionGridView::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  // The cursor frame is drawn only while focused, so each focus change needs a repaint.
  update();
}

void TDetectionGridView::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  update();
}

}  // namespace vigil
