/*
 * Pure clock checks and display strings for the one-second system timer, each worked out from an
 * option record and the current TDateTime, with no state kept between calls.
 */
#include "core/TimerRules.h"

#include <cmath>

namespace vigil {

QString RunTimeText(TDateTime start, TDateTime now) {
  // TDateTime counts days, so multiplying by 1440 gives minutes. The 1e-7 stops a whole minute
  // that floating point lands just under from losing a minute, and a start after now gives 0.
  // Example: 1.5 days plus 75 minutes is m = 2235, shown as 1天13小时15分.
  const long long m = std::max(0LL, static_cast<long long>(std::floor((now - start) * 1440.0 + 1e-7)));
  return QStringLiteral("%1天%2小时%3分").arg(m / 1440).arg(m % 1440 / 60).arg(m % 1440 % 60);
}

bool ShutdownDue(const TOption& option, TDateTime now) {
  if (!option.ScheduleShutdown) return false;
  const QString pattern = option.ShutdownEveryDay ? QStringLiteral("hh:nn") : QStringLiteral("yyyy-mm-dd hh:nn");
  return FormatDateTime(pattern, now) == FormatDateTime(pattern, option.ShutdownAt);
}

bool InMonitorWindow(const TOption& option, TDateTime now) {
  if (!option.MonitorEveryDay) return option.MonitorFrom <= now && now <= option.MonitorTo;
  const int from = FormatDateTime(QStringLiteral("hhnn00"), option.MonitorFrom).toInt();
  const int to = FormatDateTime(QStringLiteral("hhnn59"), option.MonitorTo).toInt();
  const int at = FormatDateTime(QStringLiteral("hhnnss"), now).toInt();
  // Times compare as HHMMSS integers. For 22:00 to 06:00, from is 220000 and to is 060059, so
  // 01:30:00 (13000) passes through the wrap-around branch.
  return from <= to ? (from <= at && at <= to) : (at >= from || at <= to);
}

bool RotationDue(const TOption& option, TDateTime recordStart, TDateTime now) {
  // A millisecond of slack so that a file started at 10:00:00 rotates on the 10:30:00 tick.
  return recordStart + option.SaveInterval / 1440.0 <= now + 0.001 / 86400.0;
}

int64_t LowDiskThresholdBytes(const TOption& option) {
  return static_cast<int64_t>(option.MinDiskSpace) * 1'048'576;
}

QString FreeSpaceText(int64_t bytes) {
  return QString::asprintf("%.2fG", static_cast<double>(bytes) / 1073741824.0);
}

QString CpuUsageText(double busy) { return QString::asprintf("%.2f%%", 100.0 * busy); }

}  // namespace vigil
