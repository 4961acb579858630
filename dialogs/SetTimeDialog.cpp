/*
 * Lets the user pick an alarm period with two HH:mm:ss time pickers. The times are read either as
 * TDateTime day fractions through SetTimes, StartTime and EndTime, or as QTime through
 * PickAlarmPeriod. OK only accepts; no check compares the two times.
 */
#include "dialogs/SetTimeDialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <cmath>

#include "dialogs/DialogButtons.h"

namespace vigil {

namespace {

QTimeEdit* TimePicker(QTime initial) {
  // The picker is created without a parent; the form layout takes ownership when the row is added.
  auto* t = new QTimeEdit(initial);
  t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  return t;
}

QTime ToQTime(TDateTime t) {
  const auto p = DecodeDateTime(TimePart(t));
  // Only the time part is decoded, so the date in t has no effect.
  return QTime(p.hour, p.minute, p.second);
}

// The integer division drops milliseconds; for example, 12:00:00 gives 43200 / 86400.0 = 0.5.
TDateTime FromQTime(QTime t) { return t.msecsSinceStartOfDay() / 1000 / 86400.0; }

}  // namespace

TfrmSetTime::TfrmSetTime(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmSetTime"));
  setWindowTitle(QStringLiteral("设定报警时段"));
  dtpStart = TimePicker(QTime(0, 0, 0));
  // These defaults cover the whole day until SetTimes or the caller replaces them.
  dtpEnd = TimePicker(QTime(23, 59, 59));
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("起始时间："), dtpStart);
  form->addRow(QStringLiteral("终止时间："), dtpEnd);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(OkCancelRow(this, btnOK, btnCancel));
  setMinimumWidth(260);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmSetTime::SetTimes(TDateTime start, TDateTime end) {
  dtpStart->setTime(ToQTime(start));
  dtpEnd->setTime(ToQTime(end));
}

TDateTime TfrmSetTime::StartTime() const { return FromQTime(dtpStart->time()); }
TDateTime TfrmSetTime::EndTime() const { return FromQTime(dtpEnd->time()); }

bool PickAlarmPeriod(QWidget* owner, QTime& start, QTime& end) {
  TfrmSetTime dialog(owner);
  dialog.dtpStart->setTime(start);
  dialog.dtpEnd->setTime(end);
  // On cancel, start and end are left untouched.
  if (dialog.exec() != QDialog::Accepted) return false;
  start = dialog.dtpStart->time();
  end = dialog.dtpEnd->time();
  return true;
}

}  // namespace vigil
