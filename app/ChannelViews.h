// The channels' views in the main window's view area: one per channel, laid out by the
// split mode; a click selects a channel, a double click shows it on the whole screen. The
// views follow the channel model's reports (StatusChanged, MessageShown).
#pragma once

#include <QObject>
#include <memory>
#include <vector>

namespace vigil {

class TfrmMain;
class TChannels;
class TChannelView;

class TChannelViews : public QObject {
  Q_OBJECT
 public:
  TChannelViews(TfrmMain& main, TChannels& channels);
  ~TChannelViews() override;
  // The views of this main window (null before the channel facet made them).
  static TChannelViews* Of(const QObject& main);

  TChannelView* View(int n) const;                // 1..9, null before the channels exist
  TChannelView* FullScreenView(int n) const;     // null unless shown on the whole screen
  void LayoutViews();
  void SelectChannel(int n);
  void SetFullScreen(int n, bool on);

 private:
  void CreateViews();
  void FreeViews();

  TfrmMain& main_;
  TChannels& channels_;
  std::vector<TChannelView*> views_;  // children of pnlView
  std::vector<std::unique_ptr<TChannelView>> fullScreen_;
};

}  // namespace vigil
