// The recording browser as a command of the main window ("查找/回放录像" and
// "监控录像回放(&P)"), guarded by the viewing password.
#pragma once

#include "app/MainFacet.h"

namespace vigil {

class TPlayBackFacet final : public TMainFacet {
 public:
  explicit TPlayBackFacet(TfrmMain& main);
};

}  // namespace vigil
