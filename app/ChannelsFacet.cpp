/*
 * Owns the channel model and its views, both children of the main window, and drives them through
 * the window's stages. The views stage creates the channels, lays out the views and binds the
 * channel commands. The settings and services stages apply the burst interval and place the alarm
 * frame, and a video size change places the frame again. Monitoring starts each existing device
 * whose UseVideo option is set and stops them all together.
 */
#include "app/ChannelsFacet.h"

#include <QAction>
#include <QMenu>

#include "app/ChannelViews.h"
#include "core/Channels.h"
#include "app/DeviceSettingsDialog.h"
#include "app/MainForm.h"
#include "dialogs/CaptureSetDialog.h"
#include "platform/Shell.h"
#include "settings/Options.h"

namespace vigil {

TChannelsFacet::TChannelsFacet(TfrmMain& main)
    : TMainFacet(main),
      channels_(new TChannels(main.Station(), &main)),
      views_(new TChannelViews(main, *channels_)) {}

TChannelsFacet::~TChannelsFacet() = default;

void TChannelsFacet::FormCreate(TCreateStage stage) {
  switch (stage) {
    case TCreateStage::Views:
      channels_->CreateChannels();
      views_->LayoutViews();
      BindCommands();
      break;
    case TCreateStage::Settings: channels_->ApplyBurstInterval(); break;
    case TCreateStage::Services: channels_->PlaceAlarmFrame(); break;
    default: break;
  }
}

void TChannelsFacet::FormDestroy(TDestroyStage stage) {
  if (stage == TDestroyStage::Views) channels_->FreeChannels();
}

void TChannelsFacet::StartMonitoring() {
  // Only the first DeviceCount channels have a device: with two devices, only channels 1 and 2 can
  // start.
  const int d = channels_->DeviceCount();
  for (int n = 1; n <= d; ++n)
    if (Option.UseVideo[n]) channels_->StartChannel(n);
}

void TChannelsFacet::StopMonitoring() { channels_->StopAll(); }

void TChannelsFacet::LayoutViews() { views_->LayoutViews(); }

void TChannelsFacet::Notified(TNotification n) {
  if (n == WM_VIDEO_SIZE_CHANGED) channels_->PlaceAlarmFrame();
}

void TChannelsFacet::BindCommands() {
  TChannels& ch = *channels_;
  TChannelViews& views = *views_;
  TfrmMain& m = main_;
  // The lambdas keep references to the channel model and views, which are children of the same
  // main window that stores these commands.
  m.SetCommand(TCommand::DataSource, [this] { ShowDeviceSettings(); });
  // Each channel command reads SelectedChannel when it runs, not when it is bound.
  m.SetCommand(TCommand::PreviewChannel, [&ch, &m] { ch.PreviewChannel(m.SelectedChannel); });
  m.SetCommand(TCommand::RecordChannel, [&ch, &m] { ch.RecordChannel(m.SelectedChannel); });
  m.SetCommand(TCommand::DisconnectChannel, [&ch, &m] { ch.DisconnectChannel(m.SelectedChannel); });
  m.SetCommand(TCommand::ExpandChannel, [&views, &m] { views.SetFullScreen(m.SelectedChannel, true); });
  m.SetCommand(TCommand::Photo, [&ch, &m] { ch.TakePhoto(m.SelectedChannel); });
  m.SetCommand(TCommand::PhotoSettings, [&ch, &m] {
    TfrmCaptureSet dialog(&m);
    if (dialog.exec() == QDialog::Accepted) ch.ApplyBurstInterval();
  });
  m.SetCommand(TCommand::ViewPhotos, [] {
    if (!Option.PhotoPath.isEmpty()) OpenWithDesktop(Option.PhotoPath);
  });
  // The device settings item is there only for channels whose device exists.
  QObject::connect(m.pm1, &QMenu::aboutToShow, channels_,
                   [&ch, &m] { m.mnuDataSource->setEnabled(ch.DeviceCount() >= m.SelectedChannel); });
}

void TChannelsFacet::ShowDeviceSettings() {
  const int s = main_.SelectedChannel;
  // The same rule as the menu item: a channel past the device count has no source, so no dialog
  // opens.
  if (channels_->DeviceCount() < s) return;
  // Sources() is 0-based, so channel s uses entry s-1; at() throws if the list is shorter.
  TDeviceSettingsDialog dialog(s, channels_->Sources().at(static_cast<size_t>(s - 1)), &main_);
  dialog.exec();
}

}  // namespace vigil
