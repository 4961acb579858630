// The viewer's main window: camera check boxes, the camera grid, the connection state, and
// the last connection kept in QSettings.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <array>
#include <functional>

#include "viewer/CameraGrid.h"
#include "viewer/ViewerSession.h"

namespace vigil::viewer {

// The last connection as QSettings keeps it; passwords only when the user asked for that.
void SaveTarget(QSettings& settings, const TConnectTarget& target, bool rememberPasswords);
TConnectTarget LoadTarget(const QSettings& settings, bool* rememberPasswords = nullptr);

class TfrmViewer : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfrmViewer(QWidget* parent = nullptr);
  ~TfrmViewer() override;

  // Connects at once (command line) instead of asking; the target's cameras are ticked.
  void ConnectTo(const TConnectTarget& target);
  // When a last connection is kept, opens the connect dialog with it once the loop runs.
  void OfferLastConnection();
  TViewerSession& Session() { return session_; }
  TCameraGrid& Grid() { return *grid_; }

  std::function<void(const QString&)> logLine;  // state changes, for scripts and the terminal

  QAction* actConnect;
  QAction* actDisconnect;
  QComboBox* cmbCells;
  std::array<QCheckBox*, 9> chkCamera{};
  QLabel* lblState;

 private:
  void btnConnectClick();
  void CamerasChanged();
  void SessionStateChanged(TSessionState state, const QString& text);
  void ShowRefusal(const QString& message);
  std::vector<int> CheckedCameras() const;
  void Log(const QString& line);

  TViewerSession session_;
  TCameraGrid* grid_;
  QSettings settings_;
  bool rememberPasswords_ = false;
  QPointer<QMessageBox> refusal_;
};

}  // namespace vigil::viewer
