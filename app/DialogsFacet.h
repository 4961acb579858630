// The settings dialogs of the main window: binds the system options, alarm settings,
// default-settings and first-run wizard commands, and gives the dialogs what they need of the
// running station (capture lists, devices, view layout, live pictures, detector cells).
#pragma once

#include <memory>

#include "app/MainFacet.h"

namespace vigil {

class TStationDialogHost;

class TDialogsFacet final : public TMainFacet {
 public:
  explicit TDialogsFacet(TfrmMain& main);
  ~TDialogsFacet() override;

  void FormCreate(TCreateStage stage) override;

 private:
  void ShowSystemOptions(int page);
  void ShowAlarmSettings();
  void ShowGuide();

  std::unique_ptr<TStationDialogHost> host_;
};

}  // namespace vigil
