/*
 * Builds names and day folders for recordings, alarm pictures and snapshots. Recordings and alarm
 * pictures go into a day folder made under VideoPath or PicPath. Their stem is either the time as
 * hhnnss (FileNameMode 1) or the next value of a daily counter from NextSequenceName, which reads
 * and writes config.ini on every call. Snapshots use neither: they go straight into the photo
 * folder with a full timestamp.
 */
#include "core/FileNaming.h"

#include <QDir>

#include "settings/DebugLog.h"

namespace vigil {

namespace {

QString Day(TDateTime t) { return FormatDateTime(QStringLiteral("yyyymmdd"), t); }

QString Stem(const TOption& option, TDateTime t, const QString& kind, const Clock& clock,
             const std::filesystem::path& configFile) {
  if (option.FileNameMode == 1) return FormatDateTime(QStringLiteral("hhnnss"), t);
  return NextSequenceName(kind, clock, configFile);
}

}  // namespace

// The counter is stored as yyyymmdd plus four digits. For example, today plus "0041" gives "0042",
// and today plus "0042" is written back. A counter from another day restarts at 0001.
QString NextSequenceName(const QString& kind, const Clock& clock, const std::filesystem::path& configFile) {
  const bool pictures = kind == QLatin1String("PIC");
  const TDateTime t = clock.Now();
  const QString counter = pictures ? ReadPictureCounter(configFile) : ReadFileCounter(configFile);
  const QString today = Day(t);
  QString next = QStringLiteral("0001");
  if (counter.left(8) == today) {
    bool ok = false;
    int value = (QStringLiteral("0") + counter.mid(8, 4)).toInt(&ok);
    // The leading "0" lets an empty or short tail still parse, so the size check is what rejects
    // it.
    if (ok && counter.mid(8, 4).size() == 4) {
      // For a value of 41, "0000" + "42" gives "000042", and right(4) keeps "0042".
      next = (QStringLiteral("0000") + QString::number(value + 1)).right(4);
    } else {
      // A damaged counter must not stop every recording of the day: count on from 0001.
      DebugLog.Write(QStringLiteral("序号计数器无效，从0001重新计数：") + counter);
    }
  }
  // The counter is saved before the name is used, so the next call gets the next value even if
  // this file is never written.
  if (pictures)
    WritePictureCounter(today + next, configFile);
  else
    WriteFileCounter(today + next, configFile);
  return next;
}

QString MakeDayFolder(const QString& base, TDateTime t) {
  // base is joined without a separator, so it must already end with one.
  const QString folder = base + Day(t) + QLatin1Char('/');
  QDir dir(folder);
  // Missing parents too: a picture folder deleted by hand (or not made yet) must not lose
  // every alarm picture from then on.
  if (!dir.exists() && !QDir().mkpath(folder))
    throw DayFolderError(("cannot create folder " + folder).toStdString());
  return folder;
}

QString RecordingFileName(const TOption& option, int channel, TDateTime t, const Clock& clock,
                          const std::filesystem::path& configFile) {
  // The folder is made before the stem, so a DayFolderError thrown here leaves the sequence
  // counter unchanged.
  const QString folder = MakeDayFolder(option.VideoPath, t);
  return folder + Stem(option, t, QStringLiteral("AVI"), clock, configFile) +
         QStringLiteral("(%1).AVI").arg(channel);
}

QString AlarmPictureFileName(const TOption& option, int channel, TDateTime t, const Clock& clock,
                             const std::filesystem::path& configFile) {
  const QString folder = MakeDayFolder(option.PicPath, t);
  return folder + Stem(option, t, QStringLiteral("PIC"), clock, configFile) +
         QStringLiteral("(%1)").arg(channel) + (option.PicFormat == 0 ? ".BMP" : ".JPG");
}

QString SnapshotBaseName(const QString& photoPath, TDateTime t, int channel) {
  return photoPath + FormatDateTime(QStringLiteral("yyyymmddhhnnss"), t) + QStringLiteral("(%1)").arg(channel);
}

QString SnapshotFileName(const QString& base, int k, int photoFormat) {
  // k numbers the pictures of one burst. For example, the second picture is base + "-2.JPG" when
  // photoFormat is not 0.
  return base + QStringLiteral("-%1").arg(k) + (photoFormat == 0 ? ".BMP" : ".JPG");
}

}  // namespace vigil
