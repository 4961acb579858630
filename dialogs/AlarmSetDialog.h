// TfrmAlarmSet "警报参数设置": the detector choices per camera with the detection grid over
// the live picture, the alarm actions, and the alarm periods; applied and saved page by page.
#pragma once

#include <QTimer>
#include <array>

#include "dialogs/DetectionGridView.h"
#include "dialogs/DialogHost.h"
#include "dialogs/DialogParts.h"
#include "settings/Options.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace vigil {

class TAlarmModeEditor;

class TfrmAlarmSet : public TPagedDialog {
  Q_OBJECT
 public:
  enum Page { BasicPage = 0, ModePage = 1, TimesPage = 2 };
  TfrmAlarmSet(TDialogHost& host, TPeriodPicker pickPeriod, QWidget* parent = nullptr);

  // Page 0 "基本参数"; index 0 is camera 1.
  QLineEdit* edtStartMins = nullptr;
  std::array<QCheckBox*, kCameraCount> chkAlarm{};
  std::array<QCheckBox*, kCameraCount> chkTime{};
  std::array<QComboBox*, kCameraCount> cbbLMD{};
  QComboBox* cbbGridCamera = nullptr;
  TDetectionGridView* gridView = nullptr;
  QSpinBox* spnBrush = nullptr;
  QPushButton* btnGridUniform = nullptr;
  // Page 1 "报警方式"
  TAlarmModeEditor* mode = nullptr;
  // Page 2 "报警时段"
  QTreeWidget* lvTimes = nullptr;
  QPushButton* btnAddTime = nullptr;
  QPushButton* btnEditTime = nullptr;
  QPushButton* btnDeleteTime = nullptr;
  QPushButton* btnClearTimes = nullptr;

  // The grid text camera n will be saved with (empty: every cell takes its sensitivity).
  QString GridOf(int n) const { return grids_[static_cast<size_t>(n - 1)]; }
  // One poll of the live picture and the detector's cells (the timer's step).
  void RefreshLivePicture();

  void btnAddTimeClick();
  void btnEditTimeClick();
  void btnDeleteTimeClick();
  void btnClearTimesClick();

 protected:
  bool ApplyPage(int index) override;

 private:
  QWidget* BuildBasicPage();
  QWidget* BuildTimesPage();
  void LoadControls();
  void ShowGridOf(int n);
  void AddTimeRow(const QString& start, const QString& end);
  void Renumber();
  bool ApplyBasicPage();
  bool ApplyModePage();
  bool ApplyTimesPage();

  TDialogHost& host_;
  TPeriodPicker pickPeriod_;
  std::array<QString, kCameraCount> grids_;
  QTimer liveTimer_;
  bool flashPhase_ = false;
};

}  // namespace vigil
