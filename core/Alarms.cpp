#include "core/Alarms.h"

#include <QFile>
#include <QProcess>

#include "core/AlarmRules.h"
#include "core/Channels.h"
#include "core/DetectorHook.h"
#include "core/FileNaming.h"
#include "core/StationState.h"
#include "platform/Shell.h"
#include "platform/capture/Grabber.h"
#include "settings/DebugLog.h"
#include "settings/SystemServices.h"

namespace vigil {

namespace {
constexpr int kJpegQuality = 90;
}

void ConfigureDetectors(TChannels& channels, TDateTime now) {
  for (int n = 1; n <= kCameraCount; ++n) {
    TChannel& c = channels[n];
    if (c.State == TChannelState::Stopped) continue;  // keeps its last setting
    c.Detector->Configure(DetectorShouldBeOn(Option, n, c.ChannelStart, now), DetectorGridOf(Option, n));
  }
}

QString AlarmSoundFile(const QString& wavFile) {
  if (wavFile.isEmpty()) return {};
  if (QFile::exists(wavFile)) return wavFile;
  // The default sound of a program folder that has none comes from the shipped data files.
  const auto relative = std::filesystem::path("WAV") / "AlarmSound.WAV";
  if (std::filesystem::path(wavFile.toStdString()) != ProgramFolder() / relative) return {};
  return QString::fromStdString(DataFile(relative).string());
}

// The connections end with this object, whatever else listens to the channels.
TAlarms::TAlarms(TChannels& channels, TSoundPlayer playSound)
    : channels_(channels), playSound_(std::move(playSound)) {
  connect(&channels_, &TChannels::MotionDetected, this, &TAlarms::OnMotion);
  connect(&channels_, &TChannels::MotionGone, this, &TAlarms::OnMotionGone);
  connect(&channels_, &TChannels::PictureCaptured, this, &TAlarms::OnPictureCaptured);
}

void TAlarms::StartMonitoring() { programStarted_ = false; }

void TAlarms::OnMotion(int n) {
  if (Option.ShowAlarmFrame) channels_.SetAlarmFrame(n, true);
  if (Option.AlarmSound) PlaySound();
  if (!Option.RunProg.trimmed().isEmpty()) RunAlarmProgram();
  if (!AlarmNeedsPicture(Option)) return;
  SavePicture(n);
}

void TAlarms::OnMotionGone(int n) { channels_.SetAlarmFrame(n, false); }

void TAlarms::PlaySound() {
  const QString file = AlarmSoundFile(Option.WavFile);
  if (file.isEmpty()) {
    DebugLog.Write(QStringLiteral("报警声音文件不存在：") + Option.WavFile);
    return;
  }
  if (playSound_) playSound_(file);
}

// "RunProg" with the arguments of "ProgPara" (split as a command line, never through a
// shell). One copy at a time: an alarm while the last copy still runs starts none. With
// "RunOnlyOnce" the program is started once per monitoring run.
void TAlarms::RunAlarmProgram() {
  if (program_ || (Option.RunOnlyOnce && programStarted_)) return;
  auto* process = new QProcess(this);
  program_ = process;
  programStarted_ = true;
  QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
  QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    DebugLog.Write(QStringLiteral("报警程序无法启动：%1 %2").arg(process->program(), process->errorString()));
    process->deleteLater();
  });
  // Nobody reads its output: a full pipe must never stall it.
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  process->start(Option.RunProg.trimmed(), QProcess::splitCommand(Option.ProgPara));
}

void TAlarms::SavePicture(int n) {
  TChannel& c = channels_[n];
  const TDateTime now = channels_.station().Now();
  if (!AlarmPictureDue(Option, c.LastAlarmPicture, now)) return;
  c.LastAlarmPicture = now;
  QString file;
  try {
    file = AlarmPictureFileName(Option, n, now, *channels_.station().SharedClock());
  } catch (const std::exception& e) {
    DebugLog.Write(QStringLiteral("报警图片未保存：") + QString::fromUtf8(e.what()));
    return;
  }
  if (QFile::exists(file) || pending_.contains(file)) return;
  const auto format = Option.PicFormat == 0 ? capture::PictureFormat::Bmp : capture::PictureFormat::Jpeg;
  // The frame that followed the motion, kept by the capture thread, not a later one.
  if (!c.Grabber->CaptureFrameTo(file.toStdString(), format, kJpegQuality, capture::FrameChoice::AfterMotion)) {
    DebugLog.Write(QStringLiteral("报警图片未保存（镜头%1忙）：%2").arg(n).arg(file));
    return;
  }
  pending_.insert(file, Queues{Option.AlarmFTP, Option.AlarmEmail});
}

// The picture is counted and queued once it is on disk, so the senders never meet a name
// without its file.
void TAlarms::OnPictureCaptured(int, const QString& file, bool ok) {
  auto it = pending_.find(file);
  if (it == pending_.end()) return;  // a snapshot
  const Queues queues = *it;
  pending_.erase(it);
  if (!ok) return;  // the grabber wrote the debug line
  ++channels_.station().SavedPictureCount;
  if (queues.ftp) FtpQueue.Add(file);
  if (queues.mail) MailQueue.Add(file);
}

}  // namespace vigil
