// Any file name: a row or none, never a crash; a row's camera is the one character between
// the parentheses, its name the upper-cased input, its time text empty or well formed.
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "playback/StoredFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vigil::playback;
  const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (TFileKind kind : {TFileKind::Recording, TFileKind::AlarmPicture, TFileKind::Snapshot}) {
    const auto row = ParseStoredName(kind, name, QStringLiteral("/d/"), 39826.0);
    if (!row) continue;
    if (row->name != name.toUpper() || row->path() != QStringLiteral("/d/") + name) std::abort();
    if (name.toUpper().at(name.toUpper().indexOf(u'(') + 1) != row->camera) std::abort();
    if (!row->timeText.isEmpty() && row->timeText.size() != 19) std::abort();
    if (row->secondOfDay && (*row->secondOfDay < 0 || *row->secondOfDay >= 86400)) std::abort();
  }
  return 0;
}
