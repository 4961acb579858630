/*
 * Places a day's recordings and alarm pictures on a 24-hour strip and turns pointer positions back
 * into them. TimelineItems reduces stored rows to camera, path and a span of seconds of the day.
 * SetDay stores two such lists and derives the sorted camera rows. Painting, PointOf, RowOf and
 * SecondAt all map seconds and rows through the rectangle Track returns. A click emits
 * PictureClicked for the nearest picture within a few pixels; otherwise it emits RecordingClicked
 * with the offset into the recording under the pointer.
 */
#include "playback/TimelineStrip.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

namespace vigil::playback {

namespace {

// Width of the left column that holds the camera labels.
constexpr int kLabelWidth = 44;
// Height of the band above the track where the hour labels are drawn.
constexpr int kHeaderHeight = 16;
constexpr int kDaySeconds = 86400;
// How far off, in pixels, a click may land and still hit an item.
constexpr int kPickTolerance_px = 4;

// Second of `day` at which the date-time lies, clamped to the day.
int SecondOfDay(const QDateTime& t, TDateTime day) {
  // Midnight is built as a local time, and the difference is clamped. A write just after midnight
  // of the next day therefore lands at 86399, and one from the day before lands at 0.
  const auto d = DecodeDateTime(day);
  const QDateTime midnight(QDate(d.year, d.month, d.day), QTime(0, 0));
  return static_cast<int>(std::clamp<qint64>(midnight.secsTo(t), 0, kDaySeconds - 1));
}

}  // namespace

QVector<TTimelineItem> TimelineItems(const QVector<TStoredFile>& files, TDateTime day, bool spans) {
  QVector<TTimelineItem> items;
  items.reserve(files.size());
  for (const TStoredFile& f : files) {
    const QFileInfo info(f.path());
    int from = -1;
    // The start comes from the name's time if it has one, else from the file's birth time. Only
    // pictures fall back to the last modification.
    if (f.secondOfDay) from = *f.secondOfDay;
    else if (info.birthTime().isValid()) from = SecondOfDay(info.birthTime(), day);
    else if (!spans && info.exists()) from = SecondOfDay(info.lastModified(), day);  // a picture is written at once
    // An item with no usable start is left off the strip.
    if (from < 0) continue;
    int to = from;
    // A recording ends at its last write, never before its start. Pictures, or missing files, keep
    // to equal to from.
    if (spans && info.exists()) to = std::max(from, SecondOfDay(info.lastModified(), day));
    items.push_back({f.camera, f.path(), from, to});
  }
  return items;
}

TTimelineStrip::TTimelineStrip(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pnlTimeline"));
  setMouseTracking(true);
  // Room for the header and three rows of 14 pixels.
  setMinimumHeight(kHeaderHeight + 3 * 14);
}

void TTimelineStrip::SetDay(TDateTime day, QVector<TTimelineItem> recordings, QVector<TTimelineItem> pictures) {
  day_ = day;
  recordings_ = std::move(recordings);
  pictures_ = std::move(pictures);
  // Rows are rebuilt from both lists without duplicates and sorted by character code, so a camera
  // with only pictures still gets a row.
  cameras_.clear();
  for (const auto* list : {&recordings_, &pictures_})
    for (const TTimelineItem& i : *list)
      if (!cameras_.contains(i.camera)) cameras_.push_back(i.camera);
  std::sort(cameras_.begin(), cameras_.end());
  update();
}

QRect TTimelineStrip::Track() const {
  // 8 pixels stay free on the right and 2 pixels below the track.
  return QRect(kLabelWidth, kHeaderHeight, width() - kLabelWidth - 8, height() - kHeaderHeight - 2);
}

int TTimelineStrip::RowOf(int y) const {
  const QRect t = Track();
  // -1 means above the header, below the track, or no cameras.
  if (cameras_.isEmpty() || y < t.top() || y > t.bottom()) return -1;
  // Each row gets an equal share of the height: with 3 rows and a height of 42, a pointer 14
  // pixels below the top gives 14*3/42 = 1, the second row.
  return std::min<int>(static_cast<int>(cameras_.size()) - 1,
                       (y - t.top()) * static_cast<int>(cameras_.size()) / std::max(1, t.height()));
}

int TTimelineStrip::SecondAt(int x) const {
  const QRect t = Track();
  // The product is computed in 64 bits because x times 86400 can exceed int. With a width of 864
  // and x 432 past the left edge, the result is 43200, noon.
  return std::clamp(static_cast<int>(static_cast<qint64>(x - t.left()) * kDaySeconds / std::max(1, t.width())), 0,
                    kDaySeconds - 1);
}

QPoint TTimelineStrip::PointOf(QChar camera, int second) const {
  const QRect t = Track();
  const auto row = cameras_.indexOf(camera);
  const int rows = std::max<int>(1, static_cast<int>(cameras_.size()));
  // The point lies at the middle of the row, (2r+1)/(2·rows) of the height: row 1 of 3 in a track
  // 60 high is 30 pixels below its top.
  return {t.left() + static_cast<int>(static_cast<qint64>(second) * t.width() / kDaySeconds),
          t.top() + static_cast<int>((2 * row + 1) * t.height() / (2 * rows))};
}

void TTimelineStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().base());
  const QRect t = Track();
  const auto xOf = [&](int s) { return t.left() + static_cast<int>(static_cast<qint64>(s) * t.width() / kDaySeconds); };
  p.setPen(palette().color(QPalette::Mid));
  QFont small = font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  p.setFont(small);
  // 25 lines mark hours 0 through 24. Every sixth line reaches 4 pixels into the header, and a
  // label is drawn every three hours except at 24.
  for (int h = 0; h <= 24; h += 1) {
    const int x = xOf(h * 3600);
    p.drawLine(x, t.top() - (h % 6 == 0 ? 4 : 2), x, t.bottom());
    if (h % 3 == 0 && h < 24) {
      p.setPen(palette().color(QPalette::Text));
      p.drawText(x + 2, kHeaderHeight - 4, QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0')));
      p.setPen(palette().color(QPalette::Mid));
    }
  }
  if (cameras_.isEmpty()) {
    p.setPen(palette().color(QPalette::Text));
    p.drawText(t, Qt::AlignCenter, QStringLiteral("这一天没有录像和报警图片"));
    return;
  }
  const int rows = static_cast<int>(cameras_.size());
  // Row tops use r*height/rows so rounding spreads over the rows, while rowHeight sizes the labels
  // and bands.
  const int rowHeight = t.height() / rows;
  for (int r = 0; r < rows; ++r) {
    const int top = t.top() + r * t.height() / rows;
    p.setPen(palette().color(QPalette::Text));
    p.drawText(QRect(0, top, kLabelWidth - 4, rowHeight), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("镜头%1").arg(cameras_[r]));
  }
  const auto band = [&](QChar camera) {
    const int r = static_cast<int>(cameras_.indexOf(camera));
    const int top = t.top() + r * t.height() / rows;
    // Bands are inset by 2 pixels and stay at least 3 pixels high.
    return std::pair{top + 2, std::max(3, rowHeight - 4)};
  };
  for (const TTimelineItem& i : recordings_) {
    const auto [y, h] = band(i.camera);
    // to_s is inclusive, so the bar ends at the next second's x. The 2-pixel minimum keeps short
    // recordings visible.
    const int x0 = xOf(i.from_s), x1 = std::max(x0 + 2, xOf(i.to_s + 1));
    p.fillRect(QRect(x0, y, x1 - x0, h), QColor(0x2e, 0x7d, 0x32));
  }
  // Pictures are drawn after the bars, so their ticks lie on top of recordings.
  p.setPen(QPen(QColor(0xd3, 0x2f, 0x2f), 2));
  for (const TTimelineItem& i : pictures_) {
    const auto [y, h] = band(i.camera);
    const int x = xOf(i.from_s);
    p.drawLine(x, y, x, y + h - 1);
  }
}

void TTimelineStrip::mousePressEvent(QMouseEvent* e) {
  const int row = RowOf(e->position().toPoint().y());
  if (row < 0 || e->button() != Qt::LeftButton) return;
  const QChar camera = cameras_[row];
  const int x = e->position().toPoint().x();
  const int s = SecondAt(x);
  // The pixel tolerance converted to seconds: with a width of 864, 4*86400/864 = 400 seconds.
  const int tolerance_s = kPickTolerance_px * kDaySeconds / std::max(1, Track().width());
  // A picture right under the pointer wins over the recording around it.
  const TTimelineItem* best = nullptr;
  // The nearest picture in the clicked row wins; on equal distance the earlier one in the list
  // stays.
  for (const TTimelineItem& i : pictures_)
    if (i.camera == camera && std::abs(i.from_s - s) <= tolerance_s &&
        (!best || std::abs(i.from_s - s) < std::abs(best->from_s - s)))
      best = &i;
  if (best) {
    emit PictureClicked(best->path);
    return;
  }
  // The first recording in list order wins whose span, widened by the tolerance, holds the second.
  // A click just before its start plays from offset 0.
  for (const TTimelineItem& i : recordings_)
    if (i.camera == camera && s >= i.from_s - tolerance_s && s <= i.to_s + tolerance_s) {
      emit RecordingClicked(i.path, std::max(0, s - i.from_s) * 1000LL);
      return;
    }
}

void TTimelineStrip::mouseMoveEvent(QMouseEvent* e) {
  const int row = RowOf(e->position().toPoint().y());
  if (row < 0) {
    // The tooltip is hidden whenever the pointer leaves the rows.
    QToolTip::hideText();
    return;
  }
  QToolTip::showText(e->globalPosition().toPoint(),
                     QStringLiteral("镜头%1  %2").arg(cameras_[row]).arg(HmsText(SecondAt(e->position().toPoint().x()))),
                     this);
}

}  // namespace vigil::playback
