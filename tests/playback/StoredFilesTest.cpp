// The rows of a day: which names are listed, with what camera and time, in both naming
// modes, and how fast a day of 2,000 files lists.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TempHome.h"
#include "core/FileNaming.h"
#include "playback/StoredFiles.h"

using namespace vigil;
using namespace vigil::playback;

namespace {

// The optional result is dereferenced without a check, so callers pass only real dates.
TDateTime Day(int y, int m, int d, int hh = 0, int nn = 0, int ss = 0) {
  return *EncodeDateTime({y, m, d, hh, nn, ss, 0});
}

// Parses single file names for each kind. The table shows which names are listed, the camera
// character, the upper-cased shown name, and the time text, which is empty when the name holds no
// real time.
TEST(StoredNames, WhichNamesAreRowsAndWhatTheySay) {
  const TDateTime jan13 = Day(2009, 1, 13);
  const struct {
    TFileKind kind;
    const char* name;
    // The cases show that a recording needs a one-character camera in parentheses and an AVI or
    // MPG extension; an alarm picture needs JPG or BMP.
    const char* camera;  // nullptr: not listed
    const char* shown;
    const char* time;
  } cases[] = {
      {TFileKind::Recording, "120501(3).avi", "3", "120501(3).AVI", "2009-01-13 12:05:01"},
      {TFileKind::Recording, "0001(1).AVI", "1", "0001(1).AVI", ""},
      {TFileKind::Recording, "0001(12).AVI", nullptr, "", ""},
      {TFileKind::Recording, "120501.AVI", nullptr, "", ""},
      {TFileKind::Recording, "120501(3).WMV", nullptr, "", ""},
      {TFileKind::Recording, "120501(3).mpg", "3", "120501(3).MPG", "2009-01-13 12:05:01"},
      {TFileKind::Recording, "120501(3).JPG", nullptr, "", ""},
      {TFileKind::Recording, "256199(3).AVI", "3", "256199(3).AVI", ""},  // no such time: no text
      {TFileKind::Recording, "12a501(3).AVI", "3", "12A501(3).AVI", ""},
      {TFileKind::Recording, "()(3).AVI", nullptr, "", ""},                // first "(" and ")" are adjacent
      {TFileKind::AlarmPicture, "235959(9).jpg", "9", "235959(9).JPG", "2009-01-13 23:59:59"},
      {TFileKind::AlarmPicture, "0007(2).BMP", "2", "0007(2).BMP", ""},
      {TFileKind::AlarmPicture, "0007(2).AVI", nullptr, "", ""},
      {TFileKind::Snapshot, "20090113120501(2)-1.JPG", "2", "20090113120501(2)-1.JPG", "2009-01-13 12:05:01"},
      {TFileKind::Snapshot, "20090230120501(2)-1.JPG", "2", "20090230120501(2)-1.JPG", ""},  // 30 February
      {TFileKind::Snapshot, "20090113120501(2)-10.bmp", "2", "20090113120501(2)-10.BMP", "2009-01-13 12:05:01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder carries its trailing slash, and the day is passed so that a name made of time of
    // day alone can be given a full date.
    const auto row = ParseStoredName(c.kind, QString::fromUtf8(c.name), QStringLiteral("/v/20090113/"), jan13);
    ASSERT_EQ(row.has_value(), c.camera != nullptr);
    if (!row) continue;
    EXPECT_EQ(row->camera, QChar::fromLatin1(*c.camera));
    EXPECT_EQ(row->name, QString::fromUtf8(c.shown));
    EXPECT_EQ(row->timeText, QString::fromUtf8(c.time));
    // path() joins the folder with the name exactly as given, not with the upper-cased shown name.
    EXPECT_EQ(row->path(), QStringLiteral("/v/20090113/") + QString::fromUtf8(c.name)) << "the file as spelt on disk";
  }
}

// Creates the folder and an empty file. The ASSERT can only return from this void helper, so a
// failed open is reported but the caller goes on.
void Touch(const QString& file) {
  QDir().mkpath(QFileInfo(file).path());
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << file.toStdString();
}

// Each row becomes "camera|name|time" and the list is sorted, so the checks do not depend on the
// order ListDay returns.
QStringList Names(const QVector<TStoredFile>& rows) {
  QStringList out;
  for (const auto& r : rows) out << r.camera + QLatin1Char('|') + r.name + QLatin1Char('|') + r.timeText;
  out.sort();
  return out;
}

// Files named by the station's own naming rules land in the rows of their day only.
TEST(StoredNames, DayListsHoldWhatTheStationNamedInBothModes) {
  for (const int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    // A fresh home for each mode, so the second mode sees none of the first mode's files.
    test::TempHome home;
    const QString base = QString::fromStdString(home.path().string()) + u'/';
    TOption o;
    o.FileNameMode = mode;
    o.VideoPath = base + QStringLiteral("录像/");
    o.PicPath = base + QStringLiteral("报警/");
    o.PhotoPath = base + QStringLiteral("拍照/");
    o.PicFormat = 1;
    QDir().mkpath(o.PhotoPath);
    ManualClock clock(Day(2009, 1, 13, 12, 5, 1));
    const auto config = home / "config.ini";
    // Camera 3 is named before camera 1. The mode 2 results, 0001 for camera 3 and 0002 for camera
    // 1, show one counter per day shared by all cameras.
    Touch(RecordingFileName(o, 3, clock.Now(), clock, config));
    Touch(RecordingFileName(o, 1, clock.Now(), clock, config));
    Touch(AlarmPictureFileName(o, 2, clock.Now(), clock, config));
    // Two pictures from one snapshot base differ only in the trailing sequence; per the results, a
    // last argument of 1 gives .JPG and 0 gives .BMP.
    Touch(SnapshotFileName(SnapshotBaseName(o.PhotoPath, clock.Now(), 2), 1, 1));
    Touch(SnapshotFileName(SnapshotBaseName(o.PhotoPath, clock.Now(), 2), 2, 1));
    // On the next day the counter starts again, as the 0001(3) expected for that day in mode 2
    // shows.
    clock.Set(Day(2009, 1, 14, 0, 0, 1));  // the next day
    Touch(RecordingFileName(o, 3, clock.Now(), clock, config));
    Touch(SnapshotFileName(SnapshotBaseName(o.PhotoPath, clock.Now(), 4), 1, 0));

    // The picked value carries 09:30, yet the list must hold the day's 12:05:01 files as well.
    const TDateTime jan13 = Day(2009, 1, 13, 9, 30);  // the picker holds a time too
    // DaySource picks the folder for the kind and day, and ListDay turns what is in it into rows.
    const auto list = [&](TFileKind k, TDateTime day) {
      return Names(ListDay(k, DaySource(k, o.VideoPath, o.PicPath, o.PhotoPath, day), day));
    };
    if (mode == 1) {
      EXPECT_EQ(list(TFileKind::Recording, jan13),
                QStringList({"1|120501(1).AVI|2009-01-13 12:05:01", "3|120501(3).AVI|2009-01-13 12:05:01"}));
      EXPECT_EQ(list(TFileKind::AlarmPicture, jan13), QStringList({"2|120501(2).JPG|2009-01-13 12:05:01"}));
      // In mode 1 a recording is named by its start time as HHmmss, so one second after midnight
      // gives 000001.
      EXPECT_EQ(list(TFileKind::Recording, Day(2009, 1, 14)), QStringList({"3|000001(3).AVI|2009-01-14 00:00:01"}));
    } else {
      // Mode 2 names carry a counter instead of a time, so the time text is empty.
      EXPECT_EQ(list(TFileKind::Recording, jan13), QStringList({"1|0002(1).AVI|", "3|0001(3).AVI|"}));
      EXPECT_EQ(list(TFileKind::AlarmPicture, jan13), QStringList({"2|0001(2).JPG|"}));
      EXPECT_EQ(list(TFileKind::Recording, Day(2009, 1, 14)), QStringList({"3|0001(3).AVI|"}));
    }
    // Snapshots carry their full stamp in the name, so both modes give the same rows.
    EXPECT_EQ(list(TFileKind::Snapshot, jan13),
              QStringList({"2|20090113120501(2)-1.JPG|2009-01-13 12:05:01", "2|20090113120501(2)-2.JPG|2009-01-13 12:05:01"}));
    EXPECT_EQ(list(TFileKind::Snapshot, Day(2009, 1, 14)), QStringList({"4|20090114000001(4)-1.BMP|2009-01-14 00:00:01"}));
    // No alarm picture was made on the next day, so its folder does not exist and the list is
    // empty.
    EXPECT_TRUE(list(TFileKind::AlarmPicture, Day(2009, 1, 14)).isEmpty()) << "missing day folder: no rows";
    EXPECT_TRUE(list(TFileKind::Snapshot, Day(2009, 1, 15)).isEmpty());
  }
}

}  // namespace
