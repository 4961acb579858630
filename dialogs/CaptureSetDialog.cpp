/*
 * Builds the dialog for the recording, picture and snapshot folders and for the snapshot mode,
 * format, interval and burst count held in Option. The constructor lays out two groups and the
 * shared button row, then FormShow copies Option into the controls. On "确认(&O)", btnOKClick checks
 * both numbers against the class limits, writes every control back to Option and calls
 * SaveOptions. Only a successful save closes the dialog with accept, and "取消(&C)" rejects without
 * touching Option.
 */
#include "dialogs/CaptureSetDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <climits>

#include "dialogs/DialogButtons.h"
#include "dialogs/DialogParts.h"
#include "dialogs/SystemMessage.h"
#include "platform/IniFile.h"
#include "settings/Options.h"

namespace vigil {

namespace {

QSpinBox* NumberBox() {
  // Any stored number shows as it is; the range is checked on "确认(&O)" with a message.
  auto* s = new QSpinBox;
  // With the full int range, setValue in FormShow never clamps, so a stored interval of 0 shows as
  // 0 and is refused by btnOKClick instead of quietly becoming 1.
  s->setRange(INT_MIN, INT_MAX);
  s->setMinimumWidth(90);
  return s;
}

}  // namespace

TfrmCaptureSet::TfrmCaptureSet(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmCaptureSet"));
  setWindowTitle(QStringLiteral("更改录像/图片保存的路径"));
  const QString browse = QStringLiteral("浏览");
  const TFolderRow video = NewFolderRow(this, "edtVideoPath", QStringLiteral("请指定保存录像文件的目录"), browse);
  const TFolderRow pic = NewFolderRow(this, "edtPicPath", QStringLiteral("请指定保存图片文件的目录"), browse);
  const TFolderRow cap = NewFolderRow(this, "edtCapPath", QStringLiteral("请指定保存拍照文件的目录"), browse);
  // The rows' widgets are copied into the public members so that FormShow and btnOKClick can reach
  // them; the capture folder's row goes into the photo group below, not the path group.
  edtVideoPath = video.edit;
  btnVideoPath = video.browse;
  edtPicPath = pic.edit;
  btnPicPath = pic.browse;
  edtCapPath = cap.edit;
  btnCapPath = cap.browse;

  auto* paths = new QGroupBox(QStringLiteral("路径设置 "));
  auto* pg = new QGridLayout(paths);
  pg->addWidget(new QLabel(QStringLiteral("录像保存到：")), 0, 0);
  pg->addWidget(edtVideoPath, 0, 1);
  pg->addWidget(btnVideoPath, 0, 2);
  pg->addWidget(new QLabel(QStringLiteral("图片保存到：")), 1, 0);
  pg->addWidget(edtPicPath, 1, 1);
  pg->addWidget(btnPicPath, 1, 2);

  auto* photo = new QGroupBox(QStringLiteral("拍照设置 "));
  auto* ph = new QGridLayout(photo);
  rbOnly1 = new QRadioButton(QStringLiteral("每次仅拍照一张"));
  rbMulti = new QRadioButton(QStringLiteral("连续拍照"));
  auto* modeRow = new QHBoxLayout;
  modeRow->addWidget(rbOnly1);
  modeRow->addWidget(rbMulti);
  modeRow->addStretch();
  // Spans all three grid columns so the radio buttons are not squeezed into the label column.
  ph->addLayout(modeRow, 0, 0, 1, 3);
  edtMSecs = NumberBox();
  edtNum = NumberBox();
  auto* burstRow = new QHBoxLayout;
  burstRow->addWidget(new QLabel(QStringLiteral("拍照图片的时间间隔")));
  burstRow->addWidget(edtMSecs);
  burstRow->addWidget(new QLabel(QStringLiteral("毫秒，")));
  burstRow->addWidget(new QLabel(QStringLiteral("连续拍照的数量")));
  burstRow->addWidget(edtNum);
  burstRow->addWidget(new QLabel(QStringLiteral("张")));
  burstRow->addStretch();
  ph->addLayout(burstRow, 1, 0, 1, 3);
  ph->addWidget(new QLabel(QStringLiteral("图片保存到：")), 2, 0);
  ph->addWidget(edtCapPath, 2, 1);
  ph->addWidget(btnCapPath, 2, 2);
  cbbPicFormat = new QComboBox;
  // The item order matters: FormShow maps PhotoFormat 0 to index 0 and any other value to index 1,
  // and btnOKClick stores the index back, so a stored 5 becomes 1 after "确认(&O)".
  cbbPicFormat->addItems({QStringLiteral("BMP"), QStringLiteral("JPG")});
  auto* formatRow = new QHBoxLayout;
  formatRow->addWidget(new QLabel(QStringLiteral("图片的格式：")));
  formatRow->addWidget(cbbPicFormat);
  formatRow->addStretch();
  ph->addLayout(formatRow, 3, 0, 1, 3);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(paths);
  layout->addWidget(photo);
  layout->addLayout(OkCancelRow(this, btnOK, btnCancel));
  connect(btnOK, &QPushButton::clicked, this, &TfrmCaptureSet::btnOKClick);
  // FormShow is called only here, so the controls hold Option as it was when the dialog was built.
  FormShow();
}

void TfrmCaptureSet::FormShow() {
  edtVideoPath->setText(Option.VideoPath);
  edtPicPath->setText(Option.PicPath);
  edtCapPath->setText(Option.PhotoPath);
  // Values 1 and 2 match what btnOKClick stores for rbOnly1 and rbMulti.
  SelectPair(rbOnly1, rbMulti, Option.PhotoMode, 1, 2);
  cbbPicFormat->setCurrentIndex(Option.PhotoFormat == 0 ? 0 : 1);
  edtMSecs->setValue(Option.PhotoInterval);
  edtNum->setValue(Option.BurstCount);
}

void TfrmCaptureSet::btnOKClick() {
  // A burst of a million pictures or a zero interval would fill the disk or stall the
  // station, so such numbers are refused here rather than stored.
  if (edtMSecs->value() < kMinInterval_ms || edtMSecs->value() > kMaxInterval_ms) {
    ShowSystemMessage(this, QStringLiteral("拍照图片的时间间隔应在 %1 到 %2 毫秒之间。")
                                .arg(kMinInterval_ms)
                                .arg(kMaxInterval_ms));
    // Focus goes to the refused box and the return leaves Option untouched and the dialog open.
    edtMSecs->setFocus();
    return;
  }
  // The interval is checked first, so when both numbers are out of range only the interval message
  // shows; the burst message appears on the next press.
  if (edtNum->value() < kMinBurst || edtNum->value() > kMaxBurst) {
    ShowSystemMessage(this, QStringLiteral("连续拍照的数量应在 %1 到 %2 张之间。").arg(kMinBurst).arg(kMaxBurst));
    edtNum->setFocus();
    return;
  }
  // Option is written only after both checks pass, so a refused press never leaves it half
  // changed.
  Option.VideoPath = edtVideoPath->text();
  Option.PicPath = edtPicPath->text();
  Option.PhotoPath = edtCapPath->text();
  // When rbMulti is checked, or neither button is, mode 2 is stored.
  Option.PhotoMode = rbOnly1->isChecked() ? 1 : 2;
  Option.PhotoFormat = cbbPicFormat->currentIndex();
  Option.PhotoInterval = edtMSecs->value();
  Option.BurstCount = edtNum->value();
  try {
    SaveOptions();
  } catch (const IniWriteError& e) {
    // The values stay changed in memory; the dialog stays open so the user can retry.
    ShowSystemMessage(this, QString::fromLocal8Bit(e.what()));
    return;
  }
  // Reached only when SaveOptions did not throw.
  accept();
}

}  // namespace vigil
