/*
 * Provides helpers shared by the dialog tests: clicking a button and answering the message it
 * raises, logging the notifications posted to the main window, writing a realistic user config,
 * and comparing two config.ini versions. WriteUserConfig saves options, adds the user's own lines
 * to the file and loads it into the global Option, so the dialogs start from a file with lines the
 * program never wrote. CompareConfig then reads a later version of that file and reports which
 * keys changed and whether every other line was kept.
 */
#include "DialogsTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <sstream>

#include "AppTestSupport.h"
#include "platform/Gbk.h"
#include "settings/Options.h"

namespace vigil::test {

QString ClickAndAnswerOk(QAbstractButton* button) {
  ModalAnswerer answers;
  QString said;
  answers.Expect(PressMessageButton(QStringLiteral("确定"), &said));
  button->click();
  // Waits rather than checking once, so a message box raised after click() returns is still
  // answered.
  EXPECT_TRUE(WaitFor([&] { return answers.AllAnswered(); }));
  return said;
}

NotificationLog::NotificationLog() { SetNotificationTarget(this); }
NotificationLog::~NotificationLog() { SetNotificationTarget(nullptr); }

std::vector<int> NotificationLog::Take() {
  // Posted notifications are delivered first, so Take also returns those still queued; the swap
  // leaves the log empty for the next call.
  QCoreApplication::sendPostedEvents(this);
  std::vector<int> out;
  out.swap(seen_);
  return out;
}

bool NotificationLog::event(QEvent* e) {
  if (e->type() >= kFirstNotification && e->type() <= kLastNotification) {
    seen_.push_back(e->type());
    // Notifications are recorded and consumed here, and every other event goes on to
    // QObject::event.
    return true;
  }
  return QObject::event(e);
}

void WriteUserConfig(const TempHome& home) {
  TOption o;
  // Starts from what LoadOptions gives for none.ini, a name this helper never writes.
  LoadOptions(o, home / "none.ini");
  o.FirstRun = false;
  o.VideoPath = QString::fromStdString((home / "Video/").string());
  o.PicPath = QString::fromStdString((home / "Image/").string());
  o.PhotoPath = QString::fromStdString((home / "Capture/").string());
  o.WavFile = QString::fromStdString((home / "WAV/AlarmSound.WAV").string());
  o.EmailSubject = QStringLiteral("监控系统报警!!!");
  // Two alarm periods, stored at indices 1 and 2.
  o.TimesCount = 2;
  o.StartTimes[1] = StrToTime(QStringLiteral("8:00:00")).value();
  o.EndTimes[1] = StrToTime(QStringLiteral("12:00:00")).value();
  o.StartTimes[2] = StrToTime(QStringLiteral("13:30:00")).value();
  o.EndTimes[2] = StrToTime(QStringLiteral("18:00:00")).value();
  SaveOptions(o, home / "config.ini");
  std::string text = ReadFile(home / "config.ini");
  // The user's own lines: a comment, a number in hexadecimal, an unknown key, a section of
  // their own with a CRLF line end.
  const std::string sys = Gbk("[系统参数]");
  const size_t at = text.find(sys);
  // Inserts after the header plus one line-end character, so the comment and MyNote become the
  // first lines of that section.
  text.insert(at + sys.size() + 1, Gbk("; 我的设置\nMyNote=请勿删除\n"));
  const std::string disk = Gbk("磁盘空间=600");
  // 0x258 is 600, so the hexadecimal line still carries the same disk value.
  text.replace(text.find(disk), disk.size(), Gbk("磁盘空间=0x258"));
  text += Gbk("[我的分区]\r\n路径=/srv/录像\r\n");
  WriteFile(home / "config.ini", text);
  // Loads the edited file into the global Option and then the network options, so dialogs built
  // afterwards start from it.
  LoadOptions(Option, home / "config.ini");
  LoadNetOptions();
}

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string Utf8(const std::string& gbk) { return gbkToUtf8(gbk); }

}  // namespace

// A key line is non-empty, does not start with "[" or ";", and contains "=".
bool IsKeyLine(const std::string& line) { return !line.empty() && line[0] != '[' && line[0] != ';' && line.find('=') != std::string::npos; }

// Walks the new lines with a cursor into the old ones: equal lines advance both; a differing key
// line is recorded as "section|key" to value and advances the old cursor only when the old line
// has the same key, otherwise it counts as a key the save added. Any other differing line, or old
// lines left over at the end, clears othersKept. E.g. old "a=1","b=2" and new "a=1","b=3" under
// [s] give changed["s|b"] = "3".
FileChange CompareConfig(const std::string& before, const std::string& after) {
  FileChange change;
  const auto a = Lines(before), b = Lines(after);
  std::string section;
  size_t i = 0, j = 0;
  while (j < b.size()) {
    const std::string line = Utf8(b[j]);
    // The section is taken from the new file, before the comparison, so keys after a header belong
    // to that header's section.
    if (!line.empty() && line[0] == '[') section = line.substr(1, line.find(']') - 1);
    if (i < a.size() && a[i] == b[j]) {
      ++i, ++j;
      continue;
    }
    const size_t eq = line.find('=');
    const std::string key = eq == std::string::npos ? std::string() : line.substr(0, eq + 1);
    // The key includes its "=", so "a=" does not match a line that starts with "ab=".
    const bool sameKey = i < a.size() && !key.empty() && Utf8(a[i]).substr(0, key.size()) == key;
    if (!IsKeyLine(line)) {
      change.othersKept = false;
      change.detail += "line " + std::to_string(j + 1) + " is new or changed: " + line + "\n";
      ++j;
      continue;
    }
    change.changed[section + "|" + line.substr(0, eq)] = line.substr(eq + 1);
    if (sameKey) ++i;  // changed in place; else a key the save added
    ++j;
  }
  if (i != a.size()) {
    change.othersKept = false;
    change.detail += "lines lost from " + std::to_string(i + 1) + "\n";
  }
  return change;
}

}  // namespace vigil::test
