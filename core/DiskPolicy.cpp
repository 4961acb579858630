/*
 * Finds and deletes the station's own oldest file to make disk room. OldestStationFile normalises
 * the in-use paths once, then has OldestIn scan videoPath for recordings, falling back to picPath
 * for pictures only when no recording qualifies. Each scan walks the day folders in name order and
 * takes the earliest-written matching file of the first day that has one. DeleteOldestStationFile
 * removes that file and then tries to remove its folder.
 */
#include "core/DiskPolicy.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <vector>

namespace vigil {
namespace {

namespace fs = std::filesystem;

// Exactly eight digits (yyyymmdd), so sorting names by text orders the days by date.
bool IsDayFolderName(const QString& name) {
  static const QRegularExpression re(QStringLiteral("^\\d{8}$"));
  return re.match(name).hasMatch();
}

bool IsStationFileName(const QString& name, bool recordings) {
  // The stem is hhnnss or NNNN, the channel is a single digit, and only upper-case extensions
  // match.
  static const QRegularExpression video(QStringLiteral("^(\\d{6}|\\d{4})\\(\\d\\)\\.AVI$"));
  static const QRegularExpression picture(QStringLiteral("^(\\d{6}|\\d{4})\\(\\d\\)\\.(BMP|JPG)$"));
  return (recordings ? video : picture).match(name).hasMatch();
}

QString NameOf(const fs::path& p) { return QString::fromStdString(p.filename().string()); }

std::optional<fs::path> OldestIn(const fs::path& base, bool recordings, const std::set<fs::path>& inUse) {
  std::error_code ec;
  std::vector<fs::path> days;
  // With ec, an unreadable or missing base makes the iterator empty instead of throwing, so no day
  // is found.
  for (const auto& e : fs::directory_iterator(base, ec))
    if (e.is_directory(ec) && !e.is_symlink(ec) && IsDayFolderName(NameOf(e.path()))) days.push_back(e.path());
  std::sort(days.begin(), days.end());
  for (const fs::path& day : days) {
    std::optional<fs::path> best;
    fs::file_time_type bestTime;
    for (const auto& e : fs::directory_iterator(day, ec)) {
      // The entry is normalised because inUse holds only normalised paths.
      if (!e.is_regular_file(ec) || e.is_symlink(ec) || !IsStationFileName(NameOf(e.path()), recordings) ||
          inUse.count(e.path().lexically_normal()))
        continue;
      auto t = e.last_write_time(ec);
      if (ec) continue;
      // Equal write times are broken by path, so the same file is picked each time.
      if (!best || t < bestTime || (t == bestTime && e.path() < *best)) {
        best = e.path();
        bestTime = t;
      }
    }
    // The first day holding any candidate wins, even if a later day has a file with an older write
    // time.
    if (best) return best;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> OldestStationFile(const fs::path& videoPath, const fs::path& picPath,
                                          const std::set<fs::path>& inUse) {
  std::set<fs::path> normal;
  for (const fs::path& p : inUse) normal.insert(p.lexically_normal());
  if (auto v = OldestIn(videoPath, true, normal)) return v;
  return OldestIn(picPath, false, normal);
}

std::optional<fs::path> DeleteOldestStationFile(const fs::path& videoPath, const fs::path& picPath,
                                                const std::set<fs::path>& inUse) {
  auto victim = OldestStationFile(videoPath, picPath, inUse);
  std::error_code ec;
  // When the file cannot be removed, nothing is reported as deleted.
  if (!victim || !fs::remove(*victim, ec)) return std::nullopt;
  fs::remove(victim->parent_path(), ec);  // only succeeds when the day folder is empty now
  return victim;
}

}  // namespace vigil
