// The alarm facet of the main window: the station core's alarm actions, with the sound
// played through the desktop's audio.
#pragma once

#include <memory>

#include "app/MainFacet.h"

class QSoundEffect;

namespace vigil {

class TAlarms;

class TAlarmFacet final : public TMainFacet {
 public:
  explicit TAlarmFacet(TfrmMain& main);
  ~TAlarmFacet() override;

  void StartMonitoring() override;

 private:
  void PlaySound(const QString& file);

  std::unique_ptr<QSoundEffect> sound_;
  std::unique_ptr<TAlarms> alarms_;
};

}  // namespace vigil
