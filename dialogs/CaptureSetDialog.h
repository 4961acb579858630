// TfrmCaptureSet "更改录像/图片保存的路径": the three storage folders and the snapshot
// settings of Option. Stores and saves on "确认(&O)"; posts no notification (a new
// recording folder is used when recording is next set up).
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace vigil {

struct TOption;

class TfrmCaptureSet : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmCaptureSet(QWidget* parent = nullptr);

  QLineEdit* edtVideoPath = nullptr;
  QLineEdit* edtPicPath = nullptr;
  QLineEdit* edtCapPath = nullptr;
  QPushButton* btnVideoPath = nullptr;
  QPushButton* btnPicPath = nullptr;
  QPushButton* btnCapPath = nullptr;
  QRadioButton* rbOnly1 = nullptr;
  QRadioButton* rbMulti = nullptr;
  QSpinBox* edtMSecs = nullptr;
  QSpinBox* edtNum = nullptr;
  QComboBox* cbbPicFormat = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

  // The snapshot numbers the station can work with.
  static constexpr int kMinInterval_ms = 1, kMaxInterval_ms = 3600000;
  static constexpr int kMinBurst = 1, kMaxBurst = 1000;

 private:
  void FormShow();
  void btnOKClick();
};

}  // namespace vigil
