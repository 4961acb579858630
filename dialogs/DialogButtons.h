// The button row the station's small dialogs share.
#pragma once

class QDialog;
class QHBoxLayout;
class QPushButton;

namespace vigil {

// "确认(&O)" as the default button (Enter presses it) and "取消(&C)" closing with Rejected,
// right-aligned; the caller connects "确认(&O)".
QHBoxLayout* OkCancelRow(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel);

}  // namespace vigil
