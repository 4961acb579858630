// TfrmSysOption "系统设置": general, camera, schedule and security settings, applied and
// saved page by page; a page that changes what the running station uses posts its
// notification to the main window.
#pragma once

#include <QList>
#include <array>

#include "dialogs/DialogParts.h"
#include "settings/Options.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

namespace vigil {

class TDialogHost;
class THotKeyEdit;

class TfrmSysOption : public TPagedDialog {
  Q_OBJECT
 public:
  // These values are the page indexes that ApplyPage switches on.
  enum Page { SystemPage = 0, CameraPage = 1, SchedulePage = 2, SecurityPage = 3 };
  explicit TfrmSysOption(TDialogHost& host, QWidget* parent = nullptr);

  // Page 0 "系统设置"
  QComboBox* cbbVideoSize = nullptr;
  QLineEdit* edtCaption = nullptr;
  QCheckBox* chkFullScrn = nullptr;
  QCheckBox* chkAutoRun = nullptr;
  QCheckBox* chkDirectVigil = nullptr;
  QCheckBox* chkAlarmRect = nullptr;
  QCheckBox* chkDispTime = nullptr;
  QCheckBox* chkDispMsg = nullptr;
  QCheckBox* chkNewVideoTip = nullptr;
  QCheckBox* chkMsgTip = nullptr;
  QRadioButton* rbFileName1 = nullptr;
  QRadioButton* rbFileName2 = nullptr;
  QLineEdit* edtDiskSize = nullptr;
  QRadioButton* rbOverWrite = nullptr;
  QRadioButton* rbStopSave = nullptr;
  QComboBox* cbbVideoFmt = nullptr;
  QComboBox* cbbComp = nullptr;
  TFolderRow videoPath;  // edtVideoPath, "浏览", "查看"
  QSpinBox* edtSaveTime = nullptr;
  QRadioButton* rb1 = nullptr;
  QRadioButton* rb2 = nullptr;
  // Page 1 "镜头设置"; index 0 is camera 1.
  QComboBox* cbbViewNum = nullptr;
  QPushButton* btnRefresh = nullptr;
  // Option's own camera arrays are indexed by the camera number itself, not by this array index.
  std::array<QCheckBox*, kCameraCount> chkVideo{};
  std::array<QLineEdit*, kCameraCount> edtMsg{};
  std::array<QCheckBox*, kCameraCount> chkAudio{};
  std::array<QComboBox*, kCameraCount> cbbAudio{};
  std::array<QCheckBox*, kCameraCount> chkPreview{};
  // Page 2 "定时监控"
  QCheckBox* chkDSVigil = nullptr;
  QDateEdit* dtp1 = nullptr;
  QTimeEdit* dtp2 = nullptr;
  QDateEdit* dtp3 = nullptr;
  QTimeEdit* dtp4 = nullptr;
  QCheckBox* chkSameDay = nullptr;
  QCheckBox* chkDSGJ = nullptr;
  QDateEdit* dtp5 = nullptr;
  QTimeEdit* dtp6 = nullptr;
  QCheckBox* chkEveryday = nullptr;
  // Page 3 "安全设定"
  QCheckBox* chkUsePswd = nullptr;
  QLineEdit* edtPswd = nullptr;
  QPushButton* btnChangePswd = nullptr;
  QCheckBox* chkR_Exit = nullptr;
  QCheckBox* chkR_Start = nullptr;
  QCheckBox* chkR_Stop = nullptr;
  QCheckBox* chkR_View = nullptr;
  QCheckBox* chkR_Option = nullptr;
  QCheckBox* chkBossKey = nullptr;
  THotKeyEdit* hkBossKey = nullptr;
  QCheckBox* chkBossModeWhenStart = nullptr;
  QRadioButton* rbAllowShutDown = nullptr;
  QRadioButton* rbNotAllowShutDown = nullptr;

  // Called once by the constructor and again on each click of btnRefresh; until it runs,
  // deviceCount_ is 0 and every camera row counts as absent.
  void btnRefreshClick();

 protected:
  bool ApplyPage(int index) override;

 private:
  QWidget* BuildSystemPage();
  QWidget* BuildCameraPage();
  QWidget* BuildSchedulePage();
  QWidget* BuildSecurityPage();
  void LoadControls();
  void ApplyScheduleRules();
  void ApplyPasswordRule();
  void ApplyBossKeyRule();
  void ApplyCameraRow(int n);
  void btnChangePswdClick();
  bool ApplySystemPage();
  bool ApplyCameraPage();
  bool ApplySchedulePage();
  bool ApplySecurityPage();

  // Held by reference, so the host must outlive the dialog. It supplies the compressor and audio
  // lists while the pages are built, and the split mode and device count afterward.
  TDialogHost& host_;
  // Compared with each camera number by ApplyCameraRow: camera n counts as present only when this
  // is at least n.
  int deviceCount_ = 0;
  // Filled by the Build*Page methods and switched as groups by the Apply*Rule methods. The box
  // that drives a rule is never in the list that rule switches.
  QList<QWidget*> scheduleTimeWidgets_, scheduleDateWidgets_, shutdownWidgets_;
  QList<QWidget*> passwordWidgets_, bossKeyWidgets_;
};

}  // namespace vigil
