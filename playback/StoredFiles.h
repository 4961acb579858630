// What the station stored on one day, read back from its folders: recordings and alarm
// pictures in day folders, snapshots in the snapshot folder. Widget-free, so the browser,
// the timeline and the tests share it.
#pragma once

#include <QString>
#include <QVector>
#include <optional>

#include "platform/DateTime.h"

namespace vigil::playback {

enum class TFileKind { Recording = 1, AlarmPicture = 2, Snapshot = 3 };

// One row of a browser list.
struct TStoredFile {
  QChar camera;      // the character between "(" and ")"
  QString name;      // upper case
  QString timeText;  // "yyyy-mm-dd hh:nn:ss", or empty when the name carries no time
  QString folder;    // ends with "/"
  QString onDisk;    // the name as the folder spells it: Linux names are case-sensitive
  std::optional<int> secondOfDay;  // from the time text, for the timeline

  QString path() const { return folder + onDisk; }
};

// The folder searched for a kind on `day` and the name prefix its entries must have:
// VideoPath or PicPath + yyyymmdd + "/", or PhotoPath with the prefix yyyymmdd.
struct TDaySource {
  QString folder;
  QString prefix;
};
TDaySource DaySource(TFileKind kind, const QString& videoPath, const QString& picPath, const QString& photoPath,
                     TDateTime day);

// The row a file name gives on `day`, or nothing when the name is not one of the kind's:
// the extension must be the kind's (.AVI/.MPG or .BMP/.JPG, any case) and exactly one
// character must stand between the first "(" and the first ")".
std::optional<TStoredFile> ParseStoredName(TFileKind kind, const QString& fileName, const QString& folder,
                                           TDateTime day);

// "hh:nn:ss" of a number of seconds (a clock time or a length), two digits each.
QString HmsText(qint64 seconds);

// Every row of the kind on that day, in directory order; a missing or unreadable folder
// gives no rows.
QVector<TStoredFile> ListDay(TFileKind kind, const TDaySource& source, TDateTime day);

}  // namespace vigil::playback
