/*
 * Connects the station core's alarm engine to this window's channels and plays each sound it asks
 * for through one QSoundEffect, made on the first alarm; StartMonitoring is handed straight to the
 * alarm engine.
 */
#include "app/AlarmFacet.h"

#include <QSoundEffect>
#include <QUrl>

#include "app/MainForm.h"
#include "core/Alarms.h"
#include "core/Channels.h"

namespace vigil {

TAlarmFacet::TAlarmFacet(TfrmMain& main)
    : TMainFacet(main),
      alarms_(std::make_unique<TAlarms>(*TChannels::Of(main), [this](const QString& file) { PlaySound(file); })) {}

TAlarmFacet::~TAlarmFacet() = default;

void TAlarmFacet::StartMonitoring() { alarms_->StartMonitoring(); }

void TAlarmFacet::PlaySound(const QString& file) {
  if (!sound_) sound_ = std::make_unique<QSoundEffect>();
  const QUrl url = QUrl::fromLocalFile(file);
  // The source is set only when the file differs, so repeating alarms do not reload the same
  // sound.
  if (sound_->source() != url) sound_->setSource(url);
  sound_->stop();  // a sound still playing is cut off by the new one
  sound_->play();
}

}  // namespace vigil
