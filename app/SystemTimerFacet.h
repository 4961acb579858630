// The system timer facet: runs the station core's one-second timer from start-up to
// teardown and writes what it reports into the status labels.
#pragma once

#include <memory>

#include "app/MainFacet.h"

namespace vigil {

class TSystemTimer;

class TSystemTimerFacet final : public TMainFacet {
 public:
  explicit TSystemTimerFacet(TfrmMain& main);
  ~TSystemTimerFacet() override;

  void FormCreate(TCreateStage stage) override;
  void FormDestroy(TDestroyStage stage) override;

  TSystemTimer& Timer() { return *timer_; }

 private:
  std::unique_ptr<TSystemTimer> timer_;
};

}  // namespace vigil
