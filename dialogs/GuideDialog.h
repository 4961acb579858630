// TfrmGuide "欢迎使用Tavik设置向导": shown once, on the first start. It starts from its own
// defaults (not from the settings), asks for the storage folders, the video compressor and
// the alarm actions, and on "完成(&C)" stores them, clears the first-run flag and saves.
#pragma once

#include <QDialog>
#include <QStringList>

#include "dialogs/DialogParts.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace vigil {

class TAlarmModeEditor;

class TfrmGuide : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmGuide(const QStringList& compressors, QWidget* parent = nullptr);

  int PageCounter() const { return counter_; }  // 1..3
  QString PageName() const;

  QStackedWidget* nbPages = nullptr;
  QLineEdit* edtVideoPath = nullptr;
  QLineEdit* edtCapPath = nullptr;
  QComboBox* cbbVideoCompMode = nullptr;
  TAlarmModeEditor* mode = nullptr;
  QPushButton* btnPrev = nullptr;
  QPushButton* btnNext = nullptr;
  QPushButton* btnHelp = nullptr;

  void btnNextClick();
  void btnPrevClick();

 protected:
  // No close box and no cancel: only "完成(&C)" ends the wizard.
  void reject() override {}
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  QWidget* BuildWelcomePage();
  QWidget* BuildBasicPage();
  QWidget* BuildAlarmPage();
  void ShowCounterPage();
  bool Finish();

  int counter_ = 1;
  bool finished_ = false;
  bool placed_ = false;
};

// The compressor the wizard starts with: the first whose name contains "XVID MPEG-4 CODEC"
// (any case), else 0; -1 for an empty list.
int DefaultCompressorIndex(const QStringList& compressors);

}  // namespace vigil
