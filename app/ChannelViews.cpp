/*
 * Keeps one TChannelView per channel in the main window's view area, plus an optional separate
 * full-screen view per channel. The embedded views are rebuilt when the channel model reports
 * ChannelsCreated and dropped on ChannelsFreed. LayoutViews places the first views by the split
 * mode and hides the rest. Channel numbers are 1-based throughout, so index n-1 holds channel n,
 * and other parts find this object again by its object name through Of.
 */
#include "app/ChannelViews.h"

#include <algorithm>

#include "app/ChannelView.h"
#include "app/MainForm.h"
#include "app/ViewLayout.h"
#include "core/Channels.h"

namespace vigil {

TChannelViews::TChannelViews(TfrmMain& main, TChannels& channels)
    : QObject(&main), main_(main), channels_(channels) {
  // Of searches the main window's direct children for this exact name.
  setObjectName(QStringLiteral("ChannelViews"));
  connect(&channels_, &TChannels::ChannelsCreated, this, &TChannelViews::CreateViews);
  connect(&channels_, &TChannels::ChannelsFreed, this, &TChannelViews::FreeViews);
  connect(&channels_, &TChannels::StatusChanged, this, [this](int n, const QString& text) {
    if (TChannelView* v = View(n)) {
      v->SetStatusText(text);
      v->update();  // a stopped channel's picture goes black
    }
  });
  connect(&channels_, &TChannels::MessageShown, this, [this](int n, const QString& text) {
    if (TChannelView* v = View(n)) v->ShowMessage(text);
  });
  // Channels made before this object existed get their views now, because their ChannelsCreated
  // has already gone by.
  if (channels_.Count() > 0) CreateViews();
}

TChannelViews::~TChannelViews() { FreeViews(); }

TChannelViews* TChannelViews::Of(const QObject& main) {
  return main.findChild<TChannelViews*>(QStringLiteral("ChannelViews"), Qt::FindDirectChildrenOnly);
}

TChannelView* TChannelViews::View(int n) const {
  // 1-based: with nine views, View(1) is views_[0] and View(10) is null.
  return n >= 1 && n <= static_cast<int>(views_.size()) ? views_[static_cast<size_t>(n - 1)] : nullptr;
}

TChannelView* TChannelViews::FullScreenView(int n) const {
  return n >= 1 && n <= static_cast<int>(fullScreen_.size()) ? fullScreen_[static_cast<size_t>(n - 1)].get()
                                                              : nullptr;
}

void TChannelViews::CreateViews() {
  // Clears any earlier set first, so a repeated ChannelsCreated does not leave old views behind.
  FreeViews();
  for (int n = 1; n <= channels_.Count(); ++n) {
    auto* view = new TChannelView(n, channels_[n].Grabber, true, main_.pnlView);
    connect(view, &TChannelView::Pressed, this, &TChannelViews::SelectChannel);
    connect(view, &TChannelView::DoubleClicked, this, [this](int ch) { SetFullScreen(ch, !FullScreenView(ch)); });
    views_.push_back(view);
  }
  // One empty full-screen slot per view, so SetFullScreen's bounds check follows the channel
  // count.
  fullScreen_.resize(views_.size());
}

void TChannelViews::FreeViews() {
  fullScreen_.clear();
  // deleteLater hands the deletion to the event loop, so a view still inside one of its own
  // handlers is not destroyed under it.
  for (TChannelView* view : views_) view->deleteLater();
  views_.clear();
}

void TChannelViews::LayoutViews() {
  const int v = ViewCount(main_.SplitMode);
  for (int i = 1; i <= static_cast<int>(views_.size()); ++i) {
    TChannelView* view = View(i);
    // Views past the split mode's count are hidden rather than freed, so a later layout with more
    // views shows them again.
    if (i > v) {
      view->hide();
      continue;
    }
    view->setGeometry(ViewCell(main_.SplitMode, i, main_.pnlView->size()));
    view->show();
  }
}

// Clamped to 1..kCameraCount, so a stray number still selects a real channel.
void TChannelViews::SelectChannel(int n) { main_.SelectedChannel = std::clamp(n, 1, kCameraCount); }

void TChannelViews::SetFullScreen(int n, bool on) {
  // Numbers outside the created channels are ignored.
  if (n < 1 || n > static_cast<int>(fullScreen_.size())) return;
  auto& slot = fullScreen_[static_cast<size_t>(n - 1)];
  if (!on) {
    slot.reset();
    return;
  }
  // A channel already on the whole screen is left as it is.
  if (slot) return;
  // Made without a parent, so it is a top-level window owned only by its slot; resetting the slot
  // destroys it.
  slot = std::make_unique<TChannelView>(n, channels_[n].Grabber, false);
  slot->setWindowTitle(Option.DispMsg[n]);
  // Queued: the view must not be destroyed inside its own mouse handler.
  connect(slot.get(), &TChannelView::DoubleClicked, this, [this](int ch) { SetFullScreen(ch, false); },
          Qt::QueuedConnection);
  slot->showFullScreen();
}

}  // namespace vigil
