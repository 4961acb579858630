/*
 * Binds the settings dialogs' commands at the NetData stage and gives each dialog a
 * TStationDialogHost. The host answers the dialogs' questions from the running station: compressor
 * and audio input names, the device count, the split mode, the newest picture of a channel and the
 * detector's last changed cells. Each dialog runs modally on the stack. When the guide is
 * accepted, first run is over and monitoring at start is on, it posts a start of monitoring.
 */
#include "app/DialogsFacet.h"

#include <QImage>

#include "app/MainForm.h"
#include "core/Channels.h"
#include "core/DetectorHook.h"
#include "dialogs/AlarmSetDialog.h"
#include "dialogs/DialogHost.h"
#include "dialogs/GuideDialog.h"
#include "dialogs/Notifications.h"
#include "dialogs/SetTimeDialog.h"
#include "dialogs/SysOptionDialog.h"
#include "platform/capture/AudioInput.h"
#include "platform/capture/Compressors.h"
#include "platform/capture/Grabber.h"
#include "settings/Options.h"

namespace vigil {

class TStationDialogHost final : public TDialogHost {
 public:
  explicit TStationDialogHost(TfrmMain& main) : main_(main) {}

  QStringList VideoCompressors() const override { return capture::CompressorNames(); }
  QStringList AudioInputs() const override {
    QStringList names;
    // Only each input's description goes to the dialogs.
    for (const capture::AudioInputInfo& input : capture::ListAudioInputs()) names << input.description;
    return names;
  }
  int DeviceCount() const override {
    TChannels* channels = TChannels::Of(main_);
    // Zero while the channel model is not found among the main window's children.
    return channels ? channels->DeviceCount() : 0;
  }
  int SplitMode() const override { return main_.SplitMode; }
  void SetSplitMode(int mode) override { main_.SetSplitMode(mode); }
  QImage LatestPicture(int n) override {
    TChannels* channels = TChannels::Of(main_);
    // An empty image stands for a missing model, an out-of-range number, an absent or stopped
    // grabber and an empty frame alike.
    if (!channels || n < 1 || n > kCameraCount) return {};
    capture::Grabber* grabber = (*channels)[n].Grabber;
    if (!grabber || grabber->state() == capture::ChannelState::Stopped) return {};
    capture::ConstFramePtr frame = grabber->LatestFrame();
    if (!frame || frame->width <= 0) return {};
    // A deep copy: the frame goes back to its pool.
    return QImage(frame->data(), frame->width, frame->height, frame->stride(), QImage::Format_BGR888).copy();
  }
  std::optional<TCellMask> TriggeredCells(int n) override {
    TChannels* channels = TChannels::Of(main_);
    if (!channels || n < 1 || n > kCameraCount) return std::nullopt;
    const TChannel& c = (*channels)[n];
    // nullopt for a missing detector or a stopped channel, which keeps those apart from a running
    // channel with an empty mask.
    if (!c.Detector || c.State == TChannelState::Stopped) return std::nullopt;
    return c.Detector->LastChangedCells();
  }

 private:
  TfrmMain& main_;
};

TDialogsFacet::TDialogsFacet(TfrmMain& main)
    : TMainFacet(main), host_(std::make_unique<TStationDialogHost>(main)) {}

TDialogsFacet::~TDialogsFacet() = default;

void TDialogsFacet::FormCreate(TCreateStage stage) {
  // Bound at the first stage, so the WM_SHOW_GUIDE that FormCreate posts finds SetupWizard already
  // bound.
  if (stage != TCreateStage::NetData) return;
  main_.SetCommand(TCommand::SystemOptions, [this] { ShowSystemOptions(TfrmSysOption::SystemPage); });
  // The same dialog on its camera page; RunCommand gives DefaultSettings no password guard, unlike
  // SystemOptions.
  main_.SetCommand(TCommand::DefaultSettings, [this] { ShowSystemOptions(TfrmSysOption::CameraPage); });
  main_.SetCommand(TCommand::AlarmSettings, [this] { ShowAlarmSettings(); });
  main_.SetCommand(TCommand::SetupWizard, [this] { ShowGuide(); });
}

void TDialogsFacet::ShowSystemOptions(int page) {
  TfrmSysOption dialog(*host_, &main_);
  dialog.ShowPage(page);
  dialog.exec();
}

void TDialogsFacet::ShowAlarmSettings() {
  TfrmAlarmSet dialog(*host_, PickAlarmPeriod, &main_);
  dialog.exec();
}

void TDialogsFacet::ShowGuide() {
  TfrmGuide dialog(host_->VideoCompressors(), &main_);
  // A finished first setup goes on as any later start would: monitoring when so set.
  if (dialog.exec() == QDialog::Accepted && !Option.FirstRun && Option.MonitorAtStart)
    PostNotification(WM_START_MONITORING);
}

}  // namespace vigil
