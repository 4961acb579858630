// The station's run state that its parts share, without any window: the clock, the counters
// since start, what the command line asked for, and the monitoring switch, which belongs to
// the controller (its start and stop go through the password guard and the buttons).
#pragma once

#include <memory>

#include "platform/DateTime.h"

namespace vigil {

// What the command line asked for; the channels read the camera options.
struct TStartOptions {
  int VirtualCameras = 0;       // --virtual-cameras N
  bool DemoIfNoCamera = false;  // --demo-if-no-camera
  int RemotePort = 9000;        // --remote-port: TCP port of the remote session server
};

// The monitoring switch as the core sees it; the main window controller implements it.
class TMonitorControl {
 public:
  virtual ~TMonitorControl() = default;
  virtual bool Monitoring() const = 0;
  virtual void btnStartClick() = 0;
  virtual void btnStopClick() = 0;
};

class TStation {
 public:
  TStation(const TStartOptions& options, std::shared_ptr<Clock> clock, TMonitorControl& control)
      : startOptions_(options), clock_(std::move(clock)), control_(control) {}
  TStation(const TStation&) = delete;
  TStation& operator=(const TStation&) = delete;

  TDateTime Now() const { return clock_->Now(); }
  std::shared_ptr<Clock> SharedClock() const { return clock_; }
  const TStartOptions& StartOptions() const { return startOptions_; }
  TMonitorControl& Control() const { return control_; }

  // Counted since start (the status line shows them).
  int SavedPictureCount = 0;
  int SavedVideoCount = 0;
  TDateTime StartTime = 0;
  int TickCount = 0;        // seconds since the run-time label was last written
  bool NewsPending = true;  // the news page is still to be opened once

  // The state of a fresh start.
  void Reset() {
    NewsPending = true;
    TickCount = 0;
    StartTime = Now();
    SavedPictureCount = SavedVideoCount = 0;
  }

 private:
  TStartOptions startOptions_;
  std::shared_ptr<Clock> clock_;
  TMonitorControl& control_;
};

}  // namespace vigil
