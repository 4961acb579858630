// TfrmSetTime "设定报警时段": picks the start and end of one alarm period. The caller
// sets the two pickers, shows it and reads them back on OK; a start after the end is
// returned as picked.
#pragma once

#include <QDialog>

#include "platform/DateTime.h"

class QPushButton;
class QTime;
class QTimeEdit;

namespace vigil {

class TfrmSetTime : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSetTime(QWidget* parent = nullptr);

  // Times of day as the fraction of a TDateTime (the date part is ignored).
  void SetTimes(TDateTime start, TDateTime end);
  TDateTime StartTime() const;
  TDateTime EndTime() const;

  QTimeEdit* dtpStart = nullptr;
  QTimeEdit* dtpEnd = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
};

// The alarm dialog's period picker: TfrmSetTime preset with `start` and `end`; on OK both
// hold what was picked and the result is true.
bool PickAlarmPeriod(QWidget* owner, QTime& start, QTime& end);

}  // namespace vigil
