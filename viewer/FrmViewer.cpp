/*
 * Keeps the last connection target in QSettings under "last/" and builds the main viewer window: a
 * toolbar, nine camera check boxes in a fixed dock, and the camera grid as the central widget.
 * Check box changes flow through CamerasChanged to the grid, the session and the settings. The
 * session's state and refusal signals drive the status text, the grid's idle text and a message
 * box, and its frames go straight to the grid. ConnectTo saves the target, clears the pictures and
 * starts the session.
 */
#include "viewer/FrmViewer.h"

#include <QDockWidget>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "viewer/ConnectDialog.h"

namespace vigil::viewer {

void SaveTarget(QSettings& s, const TConnectTarget& t, bool rememberPasswords) {
  s.setValue(QStringLiteral("last/mode"), static_cast<int>(t.mode));
  s.setValue(QStringLiteral("last/account"), t.account);
  s.setValue(QStringLiteral("last/serviceUrl"), t.serviceUrl);
  s.setValue(QStringLiteral("last/hub"), t.hub);
  s.setValue(QStringLiteral("last/natId"), t.natId);
  s.setValue(QStringLiteral("last/tcpHost"), t.tcpHost);
  s.setValue(QStringLiteral("last/tcpPort"), t.tcpPort);
  s.setValue(QStringLiteral("last/user"), t.user);
  QStringList cameras;
  for (int n : t.cameras) cameras << QString::number(n);
  s.setValue(QStringLiteral("last/cameras"), cameras.join(QLatin1Char(',')));
  s.setValue(QStringLiteral("last/rememberPasswords"), rememberPasswords);
  // Passwords are kept in plain text: the file is the user's alone before they go in.
  s.sync();
  QFile::setPermissions(s.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // Without remembering, empty strings overwrite any passwords saved before.
  s.setValue(QStringLiteral("last/accountPassword"), rememberPasswords ? t.accountPassword : QString());
  s.setValue(QStringLiteral("last/password"), rememberPasswords ? t.password : QString());
  s.sync();
}

TConnectTarget LoadTarget(const QSettings& s, bool* rememberPasswords) {
  TConnectTarget t;
  const int mode = s.value(QStringLiteral("last/mode"), 0).toInt();
  // A stored mode outside 0 to 2 falls back to Account.
  t.mode = mode >= 0 && mode <= 2 ? static_cast<TConnectMode>(mode) : TConnectMode::Account;
  t.account = s.value(QStringLiteral("last/account")).toString();
  t.serviceUrl = s.value(QStringLiteral("last/serviceUrl")).toString();
  // The fallback is the hub a default-constructed target already holds.
  t.hub = s.value(QStringLiteral("last/hub"), t.hub).toString();
  t.natId = s.value(QStringLiteral("last/natId")).toString();
  t.tcpHost = s.value(QStringLiteral("last/tcpHost")).toString();
  const int port = s.value(QStringLiteral("last/tcpPort"), 9000).toInt();
  // A missing or out-of-range port becomes 9000.
  t.tcpPort = static_cast<quint16>(port >= 1 && port <= 65535 ? port : 9000);
  t.user = s.value(QStringLiteral("last/user")).toString();
  const std::vector<int> cameras = ParseCameraList(s.value(QStringLiteral("last/cameras")).toString());
  // An empty or unreadable list keeps the target's default cameras.
  if (!cameras.empty()) t.cameras = cameras;
  t.accountPassword = s.value(QStringLiteral("last/accountPassword")).toString();
  t.password = s.value(QStringLiteral("last/password")).toString();
  // The flag is written only when a pointer is given; CamerasChanged passes none.
  if (rememberPasswords) *rememberPasswords = s.value(QStringLiteral("last/rememberPasswords"), false).toBool();
  return t;
}

TfrmViewer::TfrmViewer(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Vigil 远程监看"));
  auto* tools = addToolBar(QStringLiteral("工具"));
  tools->setMovable(false);
  actConnect = tools->addAction(QStringLiteral("连接…"), this, [this] { btnConnectClick(); });
  actDisconnect = tools->addAction(QStringLiteral("断开"), this, [this] { session_.Disconnect(); });
  actDisconnect->setEnabled(false);
  tools->addSeparator();
  tools->addWidget(new QLabel(QStringLiteral(" 分屏：")));
  cmbCells = new QComboBox;
  cmbCells->addItem(QStringLiteral("1 画面"), 1);
  cmbCells->addItem(QStringLiteral("4 画面"), 4);
  cmbCells->addItem(QStringLiteral("9 画面"), 9);
  tools->addWidget(cmbCells);

  auto* panel = new QGroupBox(QStringLiteral("摄像头"));
  auto* boxes = new QVBoxLayout(panel);
  // Camera n gets the check box at index n - 1.
  for (int n = 1; n <= 9; ++n) {
    chkCamera[static_cast<size_t>(n - 1)] = new QCheckBox(QStringLiteral("摄像头%1").arg(n), panel);
    boxes->addWidget(chkCamera[static_cast<size_t>(n - 1)]);
  }
  boxes->addStretch(1);
  auto* dock = new QDockWidget(QStringLiteral("选择摄像头"), this);
  dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
  // An empty widget as the title bar hides the dock's title.
  dock->setTitleBarWidget(new QWidget(dock));  // the group box names it already
  auto* side = new QWidget(dock);
  auto* sideLayout = new QVBoxLayout(side);
  sideLayout->setContentsMargins(6, 6, 6, 6);
  sideLayout->addWidget(panel);
  dock->setWidget(side);
  addDockWidget(Qt::LeftDockWidgetArea, dock);

  grid_ = new TCameraGrid(this);
  setCentralWidget(grid_);
  lblState = new QLabel(QStringLiteral("未连接"));
  statusBar()->addWidget(lblState, 1);

  bool remember = false;
  const TConnectTarget last = LoadTarget(settings_, &remember);
  rememberPasswords_ = remember;
  // Saved camera numbers index the boxes as n - 1, so they are expected to lie between 1 and 9.
  for (int n : last.cameras) chkCamera[static_cast<size_t>(n - 1)]->setChecked(true);
  const int cells = settings_.value(QStringLiteral("view/cells"), 4).toInt();
  // A stored cell count other than 1 or 9 selects 4.
  cmbCells->setCurrentIndex(cells == 1 ? 0 : cells == 9 ? 2 : 1);
  grid_->SetCells(cmbCells->currentData().toInt());
  // The toggled signals are connected only after this, so restoring the boxes above makes one
  // CamerasChanged call instead of one per box.
  CamerasChanged();

  for (QCheckBox* box : chkCamera) connect(box, &QCheckBox::toggled, this, [this] { CamerasChanged(); });
  connect(cmbCells, &QComboBox::currentIndexChanged, this, [this] {
    grid_->SetCells(cmbCells->currentData().toInt());
    // Saves the count the grid settled on.
    settings_.setValue(QStringLiteral("view/cells"), grid_->Cells());
  });
  connect(&session_, &TViewerSession::stateChanged, this, &TfrmViewer::SessionStateChanged);
  connect(&session_, &TViewerSession::refused, this, &TfrmViewer::ShowRefusal);
  connect(&session_, &TViewerSession::frame, grid_, &TCameraGrid::ShowFrame);
  connect(grid_, &TCameraGrid::firstPicture, this,
          [this](int camera) { Log(QStringLiteral("显示摄像头%1的图像").arg(camera)); });
  resize(1000, 700);
}

TfrmViewer::~TfrmViewer() { session_.Disconnect(); }

void TfrmViewer::ConnectTo(const TConnectTarget& target) {
  for (size_t i = 0; i < chkCamera.size(); ++i) {
    const QSignalBlocker block(chkCamera[i]);
    chkCamera[i]->setChecked(std::find(target.cameras.begin(), target.cameras.end(), static_cast<int>(i) + 1) !=
                             target.cameras.end());
  }
  CamerasChanged();
  TConnectTarget t = target;
  // The cameras are re-read from the boxes, so only numbers 1 to 9 from the target remain.
  t.cameras = CheckedCameras();
  SaveTarget(settings_, t, rememberPasswords_);
  // Pictures from an earlier connection are cleared before the new one starts.
  grid_->ClearPictures();
  session_.Connect(t);
}

void TfrmViewer::OfferLastConnection() {
  // Deferred to the event loop so the window can appear first, and only when a target was saved
  // before.
  if (settings_.contains(QStringLiteral("last/mode"))) QTimer::singleShot(0, this, [this] { btnConnectClick(); });
}

void TfrmViewer::btnConnectClick() {
  TfrmConnect dialog(this);
  bool remember = rememberPasswords_;
  dialog.SetTarget(LoadTarget(settings_, &remember), remember);
  if (dialog.exec() != QDialog::Accepted) return;
  rememberPasswords_ = dialog.RememberPasswords();
  TConnectTarget target = dialog.Target();
  // The cameras come from the check boxes, not from the dialog.
  target.cameras = CheckedCameras();
  ConnectTo(target);
}

void TfrmViewer::CamerasChanged() {
  const std::vector<int> cameras = CheckedCameras();
  grid_->SetCameras(cameras);
  session_.SetCameras(cameras);
  // On a first start with no cameras checked and an idle session nothing is saved, so last/mode
  // stays absent and OfferLastConnection opens no dialog.
  if (!cameras.empty() || session_.State() != TSessionState::Idle) {
    // The whole saved target, passwords included, is reloaded, so re-saving it changes only the
    // cameras.
    TConnectTarget t = LoadTarget(settings_);
    t.cameras = cameras;
    SaveTarget(settings_, t, rememberPasswords_);
  }
}

void TfrmViewer::SessionStateChanged(TSessionState state, const QString& text) {
  lblState->setText(text);
  Log(QStringLiteral("状态: ") + text);
  // Disconnect stays enabled through looking up, connecting, waiting to retry and watching.
  const bool active = state != TSessionState::Idle && state != TSessionState::Refused;
  actDisconnect->setEnabled(active);
  // Every state except Watching clears the pictures, so a dropped connection shows the idle text
  // again.
  if (state != TSessionState::Watching) grid_->ClearPictures();
  switch (state) {
    case TSessionState::Idle:
    case TSessionState::Refused: grid_->SetIdleText(QStringLiteral("未连接")); break;
    case TSessionState::LookingUp:
    case TSessionState::Connecting: grid_->SetIdleText(QStringLiteral("正在连接……")); break;
    case TSessionState::WaitingRetry: grid_->SetIdleText(QStringLiteral("等待重新连接……")); break;
    case TSessionState::Watching:
      grid_->SetIdleText(session_.HasVideo() ? QStringLiteral("等待图像……") : QStringLiteral("没有图像"));
      break;
  }
}

void TfrmViewer::ShowRefusal(const QString& message) {
  // The previous box is closed, and WA_DeleteOnClose deletes it, so at most one refusal is shown.
  if (refusal_) refusal_->close();
  // Not modal over the loop: frames, timers and the network go on while it is shown.
  refusal_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("系统提示"), message, QMessageBox::Ok, this);
  refusal_->button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
  refusal_->setAttribute(Qt::WA_DeleteOnClose);
  // open() shows the box window-modal and returns at once.
  refusal_->open();
}

// Box index i stands for camera i + 1, and the list comes out in ascending order.
std::vector<int> TfrmViewer::CheckedCameras() const {
  std::vector<int> cameras;
  for (size_t i = 0; i < chkCamera.size(); ++i)
    if (chkCamera[i]->isChecked()) cameras.push_back(static_cast<int>(i) + 1);
  return cameras;
}

void TfrmViewer::Log(const QString& line) {
  // logLine is an optional callback, and without one, log lines are dropped.
  if (logLine) logLine(line);
}

}  // namespace vigil::viewer
