// What the settings dialogs need from the running station, without knowing it: the capture
// platform's lists, the device count, the view layout, and each camera's live picture with
// the cells its motion detector saw change. The main window passes its implementation;
// tests pass their own.
#pragma once

#include <QImage>
#include <QStringList>
#include <QTime>
#include <bitset>
#include <functional>
#include <optional>

class QWidget;

namespace vigil {

// One bit per detector cell, row by row from the top left (bit row * 10 + column).
using TCellMask = std::bitset<100>;

class TDialogHost {
 public:
  virtual ~TDialogHost() = default;
  virtual QStringList VideoCompressors() const = 0;
  virtual QStringList AudioInputs() const = 0;
  // Video capture devices present now (asked again by "刷新").
  virtual int DeviceCount() const = 0;
  // The main window's view layout: 0..3 for 1, 4, 6, 9 views.
  virtual int SplitMode() const = 0;
  virtual void SetSplitMode(int mode) = 0;
  // The newest picture of camera n (1..9); null while it is not running.
  virtual QImage LatestPicture(int n) = 0;
  // The cells of camera n that changed at its detector's last comparison; nothing while it
  // is not running or its detector is off.
  virtual std::optional<TCellMask> TriggeredCells(int n) = 0;
};

// Lets the user pick one alarm period; false when cancelled. The period dialog of the
// recording-browser work provides it; `start` and `end` come in set for editing.
using TPeriodPicker = std::function<bool(QWidget* owner, QTime& start, QTime& end)>;

}  // namespace vigil
