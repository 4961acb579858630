/*
 * Turns a station folder listing into browser rows. DaySource picks the folder and name prefix for
 * a kind on a day. ListDay lists the matching entries and passes each name through
 * ParseStoredName, which keeps only names with the kind's extension and a one-character camera
 * mark in parentheses. It also takes a time from a 14-digit or a 6-digit stem. HmsText formats
 * second counts for labels and tooltips.
 */
#include "playback/StoredFiles.h"

#include <QDir>
#include <algorithm>

namespace vigil::playback {

namespace {

// An empty view counts as all digits, so callers check the length first.
bool AllDigits(QStringView s) {
  for (QChar c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

int Num(QStringView s) { return s.toInt(); }

// "hh:nn:ss" and the second of the day of a 6-digit time, or nothing for a time that is none.
std::optional<std::pair<QString, int>> TimeOfDay(QStringView hhnnss) {
  // "083015" gives "08:30:15" and 8*3600 + 30*60 + 15 = 30615; "235960" is rejected because 60
  // seconds exceeds 59.
  if (hhnnss.size() != 6 || !AllDigits(hhnnss)) return std::nullopt;
  const int h = Num(hhnnss.mid(0, 2)), n = Num(hhnnss.mid(2, 2)), s = Num(hhnnss.mid(4, 2));
  if (h > 23 || n > 59 || s > 59) return std::nullopt;
  return std::pair{QStringLiteral("%1:%2:%3").arg(hhnnss.mid(0, 2), hhnnss.mid(2, 2), hhnnss.mid(4, 2)),
                   h * 3600 + n * 60 + s};
}

// The comparison is case-sensitive, so the name must already be upper case, as ParseStoredName
// makes it.
bool AcceptedExtension(TFileKind kind, QStringView upperName) {
  if (kind == TFileKind::Recording) return upperName.endsWith(u".AVI") || upperName.endsWith(u".MPG");
  return upperName.endsWith(u".BMP") || upperName.endsWith(u".JPG");
}

}  // namespace

// Negative counts show as zero, and hours do not wrap: 90061 seconds gives "25:01:01".
QString HmsText(qint64 seconds) {
  const qint64 s = std::max<qint64>(seconds, 0);
  return QStringLiteral("%1:%2:%3")
      .arg(s / 3600, 2, 10, QLatin1Char('0'))
      .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(s % 60, 2, 10, QLatin1Char('0'));
}

TDaySource DaySource(TFileKind kind, const QString& videoPath, const QString& picPath, const QString& photoPath,
                     TDateTime day) {
  // The same date text is the day-folder suffix for recordings and pictures, and the name prefix
  // for snapshots.
  const QString date = FormatDateTime(QStringLiteral("yyyymmdd"), day);
  switch (kind) {
    case TFileKind::Recording: return {videoPath + date + u'/', {}};
    case TFileKind::AlarmPicture: return {picPath + date + u'/', {}};
    case TFileKind::Snapshot: break;
  }
  // Snapshots of every day share one folder, so the date becomes a filter on the names instead.
  return {photoPath, date};
}

std::optional<TStoredFile> ParseStoredName(TFileKind kind, const QString& fileName, const QString& folder,
                                           TDateTime day) {
  const QString name = fileName.toUpper();
  // Only the first "(" and the first ")" count: "083015(A).JPG" has p = 6 and q = 8. A ")" before
  // the "(" gives a negative difference and is rejected.
  const qsizetype p = name.indexOf(u'('), q = name.indexOf(u')');
  if (p < 0 || q < 0 || !AcceptedExtension(kind, name) || q - p != 2) return std::nullopt;
  TStoredFile row;
  // The camera comes from the upper-cased name, so "(a)" and "(A)" are the same camera.
  row.camera = name.at(p + 1);
  row.name = name;
  row.folder = folder;
  row.onDisk = fileName;
  const QStringView stem = QStringView(name).left(p);
  // A 14-digit stem carries its own date, which may differ from `day`, while a 6-digit stem takes
  // the date of `day`. Any other stem still gives a row, with empty timeText and no secondOfDay.
  if (stem.size() == 14 && AllDigits(stem)) {
    // yyyymmddhhnnss: the date must be a real one, or the row has no time.
    const auto t = EncodeDateTime({Num(stem.mid(0, 4)), Num(stem.mid(4, 2)), Num(stem.mid(6, 2)), 0, 0, 0, 0});
    const auto tod = TimeOfDay(stem.mid(8, 6));
    if (t && tod) {
      row.timeText = QStringLiteral("%1-%2-%3 ").arg(stem.mid(0, 4), stem.mid(4, 2), stem.mid(6, 2)) + tod->first;
      row.secondOfDay = tod->second;
    }
  } else if (stem.size() == 6) {
    if (const auto tod = TimeOfDay(stem)) {
      row.timeText = FormatDateTime(QStringLiteral("yyyy-mm-dd "), day) + tod->first;
      row.secondOfDay = tod->second;
    }
  }
  return row;
}

QVector<TStoredFile> ListDay(TFileKind kind, const TDaySource& source, TDateTime day) {
  QVector<TStoredFile> rows;
  // Returning here keeps an unset path from becoming QDir's empty path, which means the working
  // directory.
  if (source.folder.isEmpty()) return rows;
  const QDir dir(source.folder);
  QStringList filters;
  // With no prefix the filter list stays empty and every file of the folder is a candidate.
  if (!source.prefix.isEmpty()) filters << source.prefix + u'*';
  // Hidden and system files are included, and QDir::Unsorted keeps the directory's own order.
  const QStringList names = dir.entryList(filters, QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
  rows.reserve(names.size());
  for (const QString& n : names)
    if (auto row = ParseStoredName(kind, n, source.folder, day)) rows.push_back(std::move(*row));
  return rows;
}

}  // namespace vigil::playback
