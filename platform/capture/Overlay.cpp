/*
 * Replaces time placeholders in overlay text, renders that text once into a cached transparent
 * image with a shadow, and blends the image into BGR frames; it also draws the red alarm
 * rectangle. TextStamp::Set does the costly font work only when its inputs change, so
 * TextStamp::Draw can run on every frame. Draw and DrawAlarmFrame clip to the frame and call
 * Frame::WillDraw for each row span before writing it.
 */
#include "platform/capture/Overlay.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>
#include <algorithm>

namespace vigil::capture {

QString ExpandOverlayText(const QString& text, TDateTime now) {
  // Each "%sys_time[FORMAT]%" becomes FormatDateTime(FORMAT, now); the text between matches is
  // copied unchanged, so "Cam %sys_time[hh:mm]%" keeps "Cam " and replaces only the placeholder.
  static const QRegularExpression placeholder(QStringLiteral("%sys_time\\[([^\\]]*)\\]%"));
  QString out;
  qsizetype pos = 0;
  for (auto it = placeholder.globalMatch(text); it.hasNext();) {
    auto m = it.next();
    out += text.mid(pos, m.capturedStart() - pos);
    out += FormatDateTime(m.captured(1), now);
    pos = m.capturedEnd();
  }
  out += text.mid(pos);
  return out;
}

void TextStamp::Set(const QString& text, const QString& font, int pointSize, int colourBgr, bool bold) {
  // Unchanged settings keep the cached image, except when the image is empty while the text is
  // not, in which case the text is rendered again.
  if (text == text_ && font == font_ && pointSize == pointSize_ && colourBgr == colour_ && bold == bold_ &&
      !(image_.isNull() && !text.isEmpty()))
    return;
  text_ = text;
  font_ = font;
  pointSize_ = pointSize;
  colour_ = colourBgr;
  bold_ = bold;
  image_ = QImage();
  QString shown = QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
  if (shown.trimmed().isEmpty()) return;

  QFont f(font);
  // For example, 12 points gives 16 pixels; the result is never below 6.
  f.setPixelSize(std::max(6, pointSize * 4 / 3));  // points at 96 dots per inch
  f.setBold(bold);
  QFontMetrics fm(f);
  QRect box = fm.boundingRect(QRect(0, 0, 4096, 4096), Qt::AlignRight | Qt::AlignTop, shown);
  // The extra 2 pixels leave room for the shadow drawn one pixel down and to the right.
  image_ = QImage(box.width() + 2, box.height() + 2, QImage::Format_ARGB32_Premultiplied);
  image_.fill(Qt::transparent);
  QPainter p(&image_);
  p.setFont(f);
  QRect area(0, 0, box.width(), box.height());
  // A dark shadow keeps the text readable on a bright picture.
  p.setPen(QColor(0, 0, 0, 160));
  p.drawText(area.translated(1, 1), Qt::AlignRight | Qt::AlignTop, shown);
  // The colour packs red in its low byte, so 0x0000FF is pure red.
  p.setPen(QColor(colourBgr & 0xff, (colourBgr >> 8) & 0xff, (colourBgr >> 16) & 0xff));
  p.drawText(area, Qt::AlignRight | Qt::AlignTop, shown);
}

void TextStamp::Draw(Frame& frame, int x, int top, Align align) const {
  if (image_.isNull()) return;
  // With right alignment `x` is the right edge: x=630 and an image 100 wide give left=530.
  int left = align == Align::Right ? x - image_.width() : x;
  int x0 = std::max(0, left), x1 = std::min(frame.width, left + image_.width());
  int y0 = std::max(0, top), y1 = std::min(frame.height, top + image_.height());
  for (int y = y0; y < y1; ++y) {
    const auto* src = reinterpret_cast<const QRgb*>(image_.constScanLine(y - top));
    frame.WillDraw(y, x0, x1);
    uint8_t* dst = frame.row(y) + x0 * 3;
    for (int xx = x0; xx < x1; ++xx, dst += 3) {
      QRgb s = src[xx - left];
      unsigned a = qAlpha(s);
      if (a == 0) continue;
      // The image is premultiplied, so the source channel already carries its alpha; only the
      // frame needs weighting. With a=160 and a frame byte of 200, keep is 95 and 200*95/255 gives
      // 74, plus the source.
      unsigned keep = 255 - a;
      dst[0] = static_cast<uint8_t>(qBlue(s) + dst[0] * keep / 255);
      dst[1] = static_cast<uint8_t>(qGreen(s) + dst[1] * keep / 255);
      dst[2] = static_cast<uint8_t>(qRed(s) + dst[2] * keep / 255);
    }
  }
}

// Outlines `rect` in red with strips 2 pixels wide drawn inside it; the parts outside the frame
// are clipped away.
void DrawAlarmFrame(Frame& frame, const QRect& rect) {
  constexpr int kPen = 2;
  auto fill = [&](int left, int top, int w, int h) {
    int x0 = std::max(0, left), x1 = std::min(frame.width, left + w);
    int y0 = std::max(0, top), y1 = std::min(frame.height, top + h);
    for (int y = y0; y < y1; ++y) {
      frame.WillDraw(y, x0, x1);
      uint8_t* p = frame.row(y) + x0 * 3;
      for (int x = x0; x < x1; ++x, p += 3) {
        p[0] = 0;
        p[1] = 0;
        p[2] = 255;
      }
    }
  };
  fill(rect.left(), rect.top(), rect.width(), kPen);
  // The bottom strip covers the last two rows: top 10 and height 50 give rows 58 and 59.
  fill(rect.left(), rect.top() + rect.height() - kPen, rect.width(), kPen);
  fill(rect.left(), rect.top(), kPen, rect.height());
  fill(rect.left() + rect.width() - kPen, rect.top(), kPen, rect.height());
}

}  // namespace vigil::capture
