/*
 * Owns a system timer built on the main window's channels and relays its reports into the status
 * labels. It starts at the Views creation stage and stops at the Services teardown stage. The
 * channels must already exist when the facet is constructed, because the timer is given the
 * dereferenced TChannels::Of(main).
 */
#include "app/SystemTimerFacet.h"

#include <QLabel>

#include "app/MainForm.h"
#include "core/Channels.h"
#include "core/SystemTimer.h"

namespace vigil {

TSystemTimerFacet::TSystemTimerFacet(TfrmMain& main)
    : TMainFacet(main), timer_(std::make_unique<TSystemTimer>(*TChannels::Of(main))) {
  TSystemTimer* t = timer_.get();
  QObject::connect(t, &TSystemTimer::RunTimeChanged, main.lblRunTime, &QLabel::setText);
  QObject::connect(t, &TSystemTimer::FreeSpaceChanged, main.lblFreeDiskPic, &QLabel::setText);
  QObject::connect(t, &TSystemTimer::CpuUsageChanged, main.lblCPUUsage, &QLabel::setText);
  // The first label is only the connection's context object; one counters report rewrites all four
  // counter labels.
  QObject::connect(t, &TSystemTimer::CountersChanged, main.lblSaveAvi, [&main](const TStatusCounters& c) {
    main.lblSaveAvi->setText(QString::number(c.SavedVideos));
    main.lblSavePic->setText(QString::number(c.SavedPictures));
    main.lblSendEmail->setText(QString::number(c.MailsSent));
    main.lblUploadPic->setText(QString::number(c.PicturesUploaded));
  });
}

TSystemTimerFacet::~TSystemTimerFacet() = default;

void TSystemTimerFacet::FormCreate(TCreateStage stage) {
  if (stage == TCreateStage::Views) timer_->Start();
}

void TSystemTimerFacet::FormDestroy(TDestroyStage stage) {
  if (stage == TDestroyStage::Services) timer_->Stop();
}

}  // namespace vigil
