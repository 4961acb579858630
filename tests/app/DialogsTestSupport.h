// Fixtures of the settings-dialog tests: a station stand-in for the dialogs, a config.ini
// with the user's own lines, line-by-line comparison of the file, and a notification counter.
#pragma once

#include <QImage>
#include <QObject>
#include <map>
#include <string>
#include <vector>

#include "TempHome.h"
#include "dialogs/DialogHost.h"
#include "dialogs/Notifications.h"

class QAbstractButton;

namespace vigil::test {

// Clicks `button` and presses 确定 on the message box it opens; returns "caption|text".
QString ClickAndAnswerOk(QAbstractButton* button);

class FakeHost final : public TDialogHost {
 public:
  QStringList compressors{QStringLiteral("无压缩 (RGB)"), QStringLiteral("Motion JPEG"),
                          QStringLiteral("FFV1"),         QStringLiteral("H.263+"),
                          QStringLiteral("MS MPEG-4 V2"), QStringLiteral("XviD MPEG-4 Codec"),
                          QStringLiteral("H.264")};
  QStringList audio{QStringLiteral("麦克风 A"), QStringLiteral("麦克风 B")};
  int devices = 9;
  int split = 1;
  std::vector<int> splitCalls;
  QImage picture;
  std::optional<TCellMask> cells;

  QStringList VideoCompressors() const override { return compressors; }
  QStringList AudioInputs() const override { return audio; }
  int DeviceCount() const override { return devices; }
  int SplitMode() const override { return split; }
  void SetSplitMode(int mode) override { splitCalls.push_back(mode); }
  QImage LatestPicture(int) override { return picture; }
  std::optional<TCellMask> TriggeredCells(int) override { return cells; }
};

// Counts the notifications posted to the main window while it lives.
class NotificationLog : public QObject {
 public:
  NotificationLog();
  ~NotificationLog() override;
  // Delivers what is queued, then the numbers in arrival order.
  std::vector<int> Take();

 protected:
  bool event(QEvent* e) override;

 private:
  std::vector<int> seen_;
};

// config.ini in the temporary home: every key as the save writes it, plus lines of the
// user's own (a comment, a hexadecimal number, an unknown key, a section of their own, a
// CRLF line end), loaded into Option.
void WriteUserConfig(const TempHome& home);

// The key lines ("section|key=value", UTF-8) that differ between two versions of the file,
// and whether every other line stayed byte for byte (the same number of lines).
struct FileChange {
  std::map<std::string, std::string> changed;  // "section|key" -> new value
  bool othersKept = true;
  std::string detail;
};
FileChange CompareConfig(const std::string& before, const std::string& after);

}  // namespace vigil::test
