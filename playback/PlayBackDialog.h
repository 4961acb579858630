// TfrmPlayBack "回放录像": lists what the station stored on a day (recordings, alarm
// pictures, snapshots), plays recordings in the embedded player, shows pictures with
// rotation and stretching, and offers file operations through a popup menu. Below the
// lists, a timeline of the recordings' day, one row per camera.
#pragma once

#include <QDialog>
#include <memory>

#include "platform/DateTime.h"
#include "playback/StoredFiles.h"

class QAction;
class QCheckBox;
class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace vigil::playback {

class TMediaPlayer;
class TPictureView;
class TTimelineStrip;
class TVideoView;

class TfrmPlayBack : public QDialog {
  Q_OBJECT
 public:
  // `now` sets the three date pickers.
  explicit TfrmPlayBack(QWidget* parent = nullptr, TDateTime now = SystemClock().Now());
  ~TfrmPlayBack() override;

  // Fills the list of a kind for its picker's date (the "刷新" buttons).
  void FillList(TFileKind kind);
  QTreeWidget* CurrentList() const;
  // The file a row stands for.
  static QString RowFile(const QTreeWidgetItem* row);
  TMediaPlayer& Player() const { return *player_; }

  // Popup menu actions and picture buttons, also reached by keys and the timeline.
  void mnuViewClick();
  void mnuCopyClick();
  void mnuMoveClick();
  void mnuDeleteClick();
  void mnuBrowseClick();
  void mnuChangePathClick();
  void mnuAttrClick();
  void OpenRecording(const QString& file, qint64 at_ms = 0);
  void ShowSelectedPicture();

  // --- widgets, named as the form names them ---
  QTabWidget* pgc1 = nullptr;
  QDateEdit* dtpVideo = nullptr;
  QDateEdit* dtpPic = nullptr;
  QDateEdit* dtpCap = nullptr;
  QPushButton* btnVideo = nullptr;
  QPushButton* btnPic = nullptr;
  QPushButton* btnCap = nullptr;
  QTreeWidget* lstVideoFile = nullptr;
  QTreeWidget* lstPicFile = nullptr;
  QTreeWidget* lstCapFile = nullptr;
  QStackedWidget* pgc2 = nullptr;
  QWidget* tsPlayer = nullptr;
  QWidget* tsPicture = nullptr;
  TVideoView* pnlVideo = nullptr;
  QSlider* tbrPlayerProgress = nullptr;
  QLabel* lblStart = nullptr;
  QLabel* lblEnd = nullptr;
  QLabel* lblNotice = nullptr;
  QPushButton* btnOpenVideoFile = nullptr;
  QPushButton* btnOpen = nullptr;
  QPushButton* btnPlay = nullptr;
  QPushButton* BitBtn1 = nullptr;  // "暂停"
  QPushButton* btnStop = nullptr;
  QDoubleSpinBox* edt1 = nullptr;
  TPictureView* img1 = nullptr;
  QPushButton* btnOpenPicFile = nullptr;
  QPushButton* btnPrev = nullptr;
  QPushButton* btnNext = nullptr;
  QPushButton* btnRot1 = nullptr;
  QPushButton* btnRot2 = nullptr;
  QCheckBox* chkStretch = nullptr;
  QLabel* lblTimeline = nullptr;
  TTimelineStrip* timeline = nullptr;
  QMenu* pm1 = nullptr;
  QAction* mnuView = nullptr;
  QAction* mnuCopy = nullptr;
  QAction* mnuMove = nullptr;
  QAction* mnuDelete = nullptr;
  QAction* mnuBrowse = nullptr;
  QAction* mnuChangePath = nullptr;
  QAction* mnuAttr = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QWidget* BuildTab(QDateEdit*& picker, QPushButton*& refresh, QTreeWidget*& list, const QString& name);
  QWidget* BuildPlayerPage();
  QWidget* BuildPicturePage();
  void BuildMenu();
  void FormShow();
  void pgc1Change();
  void StepPicture(int delta);
  void RemoveRowsOf(const QString& file);
  void ReleaseFile(const QString& file);  // stop using a file that is about to go
  void RefreshTimeline();
  void TogglePlay();
  void SeekBy(qint64 delta_ms);
  void OnFrame(qint64 ms);
  void OnDuration(qint64 ms);
  QTreeWidget* ListOf(TFileKind kind) const;
  QDateEdit* PickerOf(TFileKind kind) const;

  std::unique_ptr<TMediaPlayer> player_;
};

}  // namespace vigil::playback
