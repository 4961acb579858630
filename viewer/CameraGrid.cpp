/*
 * Shows camera pictures in a grid of tiles, one tile per chosen camera. Frames reach a tile
 * through Offer, which records the arrival time for the frame rate and a smoothed
 * capture-to-arrival delay, then queues one decode on the event loop so a burst of frames
 * collapses into a single decode of the newest. The grid keeps its tiles in a map keyed by camera
 * and places 1, 2x2 or 3x3 of them starting at first_. A double click on a tile switches between
 * one cell and a larger grid. Arrange must run after any change to cameras_, cells_ or first_.
 */
#include "viewer/CameraGrid.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace vigil::viewer {
namespace {
constexpr qint64 kRateWindowMs = 2'000;
// The largest width or height, in pixels, that a frame may claim in its header before it is
// decoded.
constexpr int kMaxSide = 4096;
}  // namespace

TCameraTile::TCameraTile(int camera, QWidget* parent)
    : QWidget(parent), camera_(camera), idleText_(QStringLiteral("未连接")) {
  // Arrival times in arrivals_ are milliseconds since this start, and both Offer and
  // FramesPerSecond read the same clock.
  clock_.start();
  setMinimumSize(160, 120);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // paintEvent fills the whole rectangle first, so Qt need not clear the background.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TCameraTile::Offer(const TFrameEvent& frame) {
  const qint64 now = clock_.elapsed();
  arrivals_.push_back(now);
  while (!arrivals_.empty() && arrivals_.front() < now - kRateWindowMs) arrivals_.pop_front();
  // The delay comes from microsecond stamps: an arrival at 5,120,000 with a capture at 5,000,000
  // gives 120 ms. With readings of 100 and then 200, the smoothed value is 0.8 * 100 + 0.2 * 200 =
  // 120.
  const double ms = static_cast<double>(frame.arrivalUs - frame.captureUs) / 1000.0;
  // A negative figure means the two clocks disagree: no delay can be told then.
  if (frame.captureUs > 0 && ms >= 0) delayMs_ = delayMs_ ? 0.8 * *delayMs_ + 0.2 * ms : ms;  // steady, yet follows
  // Each offer overwrites any bytes that have not been decoded yet.
  pending_ = frame.jpeg;
  if (decodeQueued_) return;  // frames that come faster than the loop decodes: only the newest is drawn
  decodeQueued_ = true;
  // With the tile as context, the queued decode is dropped if the tile is destroyed first.
  QTimer::singleShot(0, this, [this] { DecodePending(); });
}

void TCameraTile::DecodePending() {
  // This is cleared before decoding, so a frame offered afterwards queues a decode of its own.
  decodeQueued_ = false;
  QBuffer buffer(&pending_);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "JPG");
  // size() reads only the header, so an oversized picture is refused before any pixels are
  // decoded.
  const QSize size = reader.size();
  // The bytes come from the network: a picture claiming a giant size is not decoded at all.
  if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide) return;
  QImage image;
  // If decoding fails, the previous picture stays on screen and pending_ keeps the bytes until the
  // next Offer replaces them.
  if (!reader.read(&image)) return;
  // firstPicture fires only when the tile had no picture, which happens after construction or
  // Clear.
  const bool first = picture_.isNull();
  picture_ = std::move(image);
  pending_.clear();
  update();
  if (first) emit firstPicture(camera_);
}

void TCameraTile::Clear() {
  // If a decode is still queued, it finds pending_ empty, the size reads as invalid, and it
  // returns without drawing.
  picture_ = QImage();
  pending_.clear();
  arrivals_.clear();
  delayMs_.reset();
  update();
}

void TCameraTile::SetIdleText(const QString& text) {
  idleText_ = text;
  update();
}

double TCameraTile::FramesPerSecond() const {
  const qint64 now = clock_.elapsed();
  // Arrivals are pruned only in Offer, so they are counted by time rather than by the deque's
  // size. When frames stop, the rate falls to zero within two seconds.
  const auto recent = std::count_if(arrivals_.begin(), arrivals_.end(), [&](qint64 t) { return t >= now - kRateWindowMs; });
  return static_cast<double>(recent) * 1000.0 / kRateWindowMs;
}

QString TCameraTile::Caption() const {
  QString text = QStringLiteral("摄像头%1").arg(camera_);
  // An empty tile's caption is only the camera name, with no rate or delay.
  if (picture_.isNull()) return text;
  text += QStringLiteral("  %1 帧/秒").arg(FramesPerSecond(), 0, 'f', 1);
  text += delayMs_ ? QStringLiteral("  延迟 %1 毫秒").arg(std::lround(*delayMs_)) : QStringLiteral("  延迟 未知");
  return text;
}

void TCameraTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  p.setPen(QColor(70, 70, 70));
  // The right and bottom edges are pulled in by one pixel so the one-pixel border lies inside the
  // widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  if (picture_.isNull()) {
    p.setPen(QColor(200, 200, 200));
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("摄像头%1\n%2").arg(camera_).arg(idleText_));
    return;
  }
  const QSize size = picture_.size().scaled(this->size() - QSize(2, 2), Qt::KeepAspectRatio);
  const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, picture_);
  const QString caption = Caption();
  const QFontMetrics metrics(font());
  // Bottom right: cameras put their own date and name at the top and the bottom left.
  const int boxWidth = std::min(width() - 8, metrics.horizontalAdvance(caption) + 12);
  // The box is 4 pixels from the right and bottom edges and 6 pixels taller than one line of text.
  const QRect box(width() - boxWidth - 4, height() - metrics.height() - 10, boxWidth, metrics.height() + 6);
  p.fillRect(box, QColor(0, 0, 0, 160));
  p.setPen(Qt::white);
  // In a narrow tile the caption is cut off with an ellipsis so it stays inside the box.
  p.drawText(box, Qt::AlignCenter, metrics.elidedText(caption, Qt::ElideRight, box.width() - 8));
}

void TCameraTile::mouseDoubleClickEvent(QMouseEvent*) { emit doubleClicked(camera_); }

TCameraGrid::TCameraGrid(QWidget* parent) : QWidget(parent), layout_(new QGridLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(2);
  // Captions are recomputed on each repaint, so this timer lets the frame rate drop while no
  // frames arrive.
  auto* refresh = new QTimer(this);  // frame rates fall when pictures stop coming
  connect(refresh, &QTimer::timeout, this, [this] {
    // Only visible tiles are repainted, because tiles outside the current cells are hidden.
    for (auto& [n, tile] : tiles_)
      if (tile->isVisible()) tile->update();
  });
  refresh->start(1000);
}

void TCameraGrid::SetCameras(const std::vector<int>& cameras) {
  // The order here is kept, because Arrange walks cameras_ to fill the cells.
  cameras_ = cameras;
  // Tiles of cameras no longer listed are erased, and the unique_ptr destroys the widget.
  for (auto it = tiles_.begin(); it != tiles_.end();)
    it = std::find(cameras.begin(), cameras.end(), it->first) == cameras.end() ? tiles_.erase(it) : std::next(it);
  for (int n : cameras) {
    // Existing tiles are kept with their picture, rate and delay.
    if (tiles_.count(n)) continue;
    auto tile = std::make_unique<TCameraTile>(n, this);
    connect(tile.get(), &TCameraTile::firstPicture, this, &TCameraGrid::firstPicture);
    // A new tile takes the grid's idle text only once one has been set; otherwise it keeps its own
    // default.
    if (!idleText_.isEmpty()) tile->SetIdleText(idleText_);
    connect(tile.get(), &TCameraTile::doubleClicked, this, [this](int camera) {
      SetFirst(camera);
      // The cell count toggles: one cell becomes 9 with more than four cameras (6 cameras give 9)
      // or 4 otherwise, and any larger grid returns to 1.
      SetCells(cells_ == 1 ? (cameras_.size() > 4 ? 9 : 4) : 1);
    });
    tiles_[n] = std::move(tile);
  }
  // If the chosen camera is dropped, first_ becomes 0, which Arrange does not find among the
  // cameras, so the cells start at the first camera.
  if (std::find(cameras.begin(), cameras.end(), first_) == cameras.end()) first_ = 0;
  Arrange();
}

void TCameraGrid::SetCells(int cells) {
  // Requests are rounded up to a grid size: 2 or 3 give 4, 5 to 8 give 9, and 0 or less give 1.
  cells_ = cells <= 1 ? 1 : cells <= 4 ? 4 : 9;
  Arrange();
}

void TCameraGrid::SetFirst(int camera) {
  first_ = camera;
  Arrange();
}

void TCameraGrid::ShowFrame(const TFrameEvent& frame) {
  // Frames for cameras that have no tile are ignored.
  if (TCameraTile* tile = Tile(frame.camera)) tile->Offer(frame);
}

void TCameraGrid::ClearPictures() {
  for (auto& [n, tile] : tiles_) tile->Clear();
}

void TCameraGrid::SetIdleText(const QString& text) {
  idleText_ = text;
  for (auto& [n, tile] : tiles_) tile->SetIdleText(text);
}

TCameraTile* TCameraGrid::Tile(int camera) const {
  const auto it = tiles_.find(camera);
  return it == tiles_.end() ? nullptr : it->second.get();
}

void TCameraGrid::Arrange() {
  while (layout_->count() > 0) delete layout_->takeAt(0);  // the items, not the tiles
  // Every tile is hidden first, and only those placed below are shown again.
  for (auto& [n, tile] : tiles_) tile->hide();
  const int side = cells_ == 1 ? 1 : cells_ == 4 ? 2 : 3;
  // The cells start at the chosen camera, so a double-clicked one is always on screen.
  const auto start = std::find(cameras_.begin(), cameras_.end(), first_);
  size_t offset = start == cameras_.end() ? 0 : static_cast<size_t>(start - cameras_.begin());
  // When every camera fits, a grid starts at the first camera so the listed order holds. For
  // cameras {1,3,5} with first_ 5, four cells start at 1, while one cell shows 5.
  if (cameras_.size() <= static_cast<size_t>(cells_)) offset = cells_ == 1 ? offset : 0;
  // With six cameras, four cells and first_ 5, the offset is 4 and the modulo wraps to show 5, 6,
  // 1, 2. An empty list places nothing, which also avoids a modulo by zero.
  for (int cell = 0; cell < cells_ && static_cast<size_t>(cell) < cameras_.size(); ++cell) {
    TCameraTile* tile = Tile(cameras_[(offset + static_cast<size_t>(cell)) % cameras_.size()]);
    // The cells fill row by row: with side 3, cell 5 goes to row 1, column 2.
    layout_->addWidget(tile, cell / side, cell % side);
    tile->show();
  }
  for (int i = 0; i < 3; ++i) {  // rows and columns of a larger grid before take no room
    layout_->setRowStretch(i, i < side ? 1 : 0);
    layout_->setColumnStretch(i, i < side ? 1 : 0);
  }
}

}  // namespace vigil::viewer
