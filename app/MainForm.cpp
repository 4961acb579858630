/*
 * Runs the main window's life cycle and commands. The constructor builds the widgets and the tray,
 * makes the facets and runs FormCreate, which calls every facet through a fixed series of creation
 * stages, with shared state reset and settings loaded in between. The destructor runs the matching
 * destroy stages, at most once. Start and stop walk all facets and swap which toolbar button is
 * enabled, and that enabled state is the monitoring flag. Facet-bound commands run through
 * RunCommand behind a password guard, and posted notifications and the boss hot key event come in
 * through event().
 */
#include "MainForm.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <algorithm>
#include <exception>

#include "core/StationState.h"
#include "dialogs/SystemMessage.h"
#include "platform/GlobalHotKey.h"
#include "platform/SessionInhibitor.h"
#include "settings/DebugLog.h"
#include "settings/Options.h"

namespace vigil {

QEvent::Type THotKeyEvent::Type() {
  // Registered on the first call only, so every THotKeyEvent shares one custom type.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

TfrmMain::TfrmMain(const TStartOptions& options, const TFacetMaker& makeFacets,
                   std::shared_ptr<Clock> clock)
    : station_(options, std::move(clock), *this) {
  BuildWindow();
  BuildTray();
  // Set before the facets are made, because FormCreate itself posts notifications.
  SetNotificationTarget(this);
  facets_ = makeFacets(*this);
  FormCreate();
}

TfrmMain::~TfrmMain() {
  // destroyed_ lets FormDestroy run at most once.
  FormDestroy();
  SetNotificationTarget(nullptr);
  TMsgTip::SetPresenter({});
}

bool TfrmMain::Monitoring() const { return !btnStart->isEnabled(); }

// Runs one step on every facet; a failing facet is logged and the others still run, so
// start-up and teardown always go on.
void TfrmMain::ForEachFacet(const char* failurePrefix,
                            const std::function<void(TMainFacet&)>& step) {
  for (const auto& facet : facets_) {
    try {
      step(*facet);
    } catch (const std::exception& e) {
      DebugLog.Write(QString::fromUtf8(failurePrefix) + QString::fromUtf8(e.what()));
    }
  }
}

void TfrmMain::LoadSettings() {
  // Network options, then the general options, then the path defaults; only a failure in the last
  // is caught here.
  LoadNetOptions();
  LoadOptions();
  try {
    ApplyPathDefaults();
  } catch (const std::exception& e) {
    // The defaults are in memory and the station runs on; what could not be created or
    // saved is said once, as a tip rather than a box that would hold an unattended start.
    DebugLog.Write(QStringLiteral("ApplyPathDefaults异常:") + QString::fromUtf8(e.what()));
    ShowTip(QStringLiteral("提示"), QString::fromUtf8(e.what()));
  }
}

void TfrmMain::FormCreate() {
  const auto create = [this](TCreateStage stage, const char* failurePrefix) {
    ForEachFacet(failurePrefix, [stage](TMainFacet& f) { f.FormCreate(stage); });
  };
  // NetData runs before the reset and the settings load; every later stage sees the loaded
  // options.
  create(TCreateStage::NetData, "InitNetData异常:");
  station_.Reset();
  trayIcon->setToolTip(QString::fromUtf8(kApplicationTitle));
  // Counters and both send queues start empty on each FormCreate.
  UploadCount = 0;
  MailCount = 0;
  FtpQueue.Clear();
  MailQueue.Clear();
  SplitMode = 1;
  SelectedChannel = 1;
  FullScreen = false;
  LoadSettings();
  setWindowTitle(Option.WindowTitle);
  create(TCreateStage::Views, "CreateChannels异常:");
  create(TCreateStage::Settings, "ApplySettings异常:");
  // The boss key and the session block follow the options just loaded.
  RegisterBossKey();
  UpdateSessionInhibitor();
  create(TCreateStage::Services, "StartServices异常:");
  create(TCreateStage::PublicAddress, "SendMyIP异常:");
  // Handled once the window is shown and the event loop runs, in this order.
  if (Option.FirstRun) {
    PostNotification(WM_SHOW_GUIDE);
  } else {
    if (Option.BossModeAtStart) QCoreApplication::postEvent(this, new THotKeyEvent(HotKeyId));
    if (Option.MonitorAtStart) PostNotification(WM_START_MONITORING);
  }
  // Network runs last; the notifications posted above are handled only once the event loop runs,
  // after every stage has finished.
  create(TCreateStage::Network, "InitNetWork异常:");
}

void TfrmMain::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  const auto destroy = [this](TDestroyStage stage, const char* failurePrefix) {
    ForEachFacet(failurePrefix, [stage](TMainFacet& f) { f.FormDestroy(stage); });
  };
  // Services stop first, so the mail thread and uploader end before their queues are cleared and
  // the channels freed.
  destroy(TDestroyStage::Services, "StopServices异常:");
  FtpQueue.Clear();
  MailQueue.Clear();
  destroy(TDestroyStage::Views, "FreeChannels异常:");
  UnregisterBossKey();
  destroy(TDestroyStage::Network, "FiniNetWork异常:");
  // The facets go here, while the window members they refer to still exist.
  facets_.clear();
  if (inhibitor_) inhibitor_->Release();
}

void TfrmMain::btnStartClick() {
  // A refused password leaves the facets and both buttons unchanged.
  if (!PasswordGate(Option.ProtectStart)) return;
  ForEachFacet("StartMonitoring异常:", [](TMainFacet& f) { f.StartMonitoring(); });
  btnStop->setEnabled(true);
  // Disabling btnStart is what makes Monitoring() true.
  btnStart->setEnabled(false);
}

void TfrmMain::btnStopClick() {
  if (!PasswordGate(Option.ProtectStop)) return;
  ForEachFacet("StopMonitoring异常:", [](TMainFacet& f) { f.StopMonitoring(); });
  btnStop->setEnabled(false);
  btnStart->setEnabled(true);
}

void TfrmMain::SetCommand(TCommand command, std::function<void()> action) {
  commands_[command] = std::move(action);
}

void TfrmMain::RunCommand(TCommand command) {
  // Only playback and the three settings commands carry a guard; DefaultSettings and the rest run
  // without a password.
  bool guard = false;
  switch (command) {
    case TCommand::PlayBack: guard = Option.ProtectView; break;
    case TCommand::SystemOptions:
    case TCommand::AlarmSettings:
    case TCommand::NetSettings: guard = Option.ProtectOptions; break;
    default: break;
  }
  auto it = commands_.find(command);
  if (it == commands_.end() || !it->second) {
    // Said without a box: the first-run guide comes this way at an unattended start too.
    DebugLog.Write(QStringLiteral("command %1 is not available in this build").arg(static_cast<int>(command)));
    ShowTip(QStringLiteral("提示"), QStringLiteral("此功能在本版本中尚未提供。"));
    return;
  }
  // The guard is asked only once the command is known to be bound, so an unbound command never
  // prompts.
  if (!PasswordGate(guard)) return;
  it->second();
}

void TfrmMain::ToggleFullScreen() {
  if (!FullScreen) {
    // The normal bounds are saved before maximising so that the next call can restore them.
    SavedBounds = geometry();
    showMaximized();
  } else {
    showNormal();
    setGeometry(SavedBounds);
  }
  FullScreen = !FullScreen;
  btnFullScreen->setChecked(FullScreen);
  // The toolbar button and both menus' full-screen items are all set from the flag, so they stay
  // in step.
  for (QAction* item : fullScreenItems_) item->setChecked(FullScreen);
}

void TfrmMain::SetSplitMode(int mode) {
  // SetSplitMode(7) becomes 3; checking that item in the exclusive view-count group unchecks the
  // others.
  SplitMode = std::clamp(mode, 0, 3);
  viewCountGroup_->actions().at(SplitMode)->setChecked(true);
  ForEachFacet("LayoutViews异常:", [](TMainFacet& f) { f.LayoutViews(); });
}

bool TfrmMain::event(QEvent* e) {
  const int type = e->type();
  // Any type in the notification range is handled here and not passed on to QWidget.
  if (type >= kFirstNotification && type <= kLastNotification) {
    HandleNotification(static_cast<TNotification>(type));
    return true;
  }
  if (type == THotKeyEvent::Type()) {
    OnBossHotKey(static_cast<THotKeyEvent*>(e)->Id);
    return true;
  }
  return QWidget::event(e);
}

void TfrmMain::HandleNotification(TNotification n) {
  DebugLog.Write(QStringLiteral("notification %1").arg(static_cast<int>(n)));
  switch (n) {
    case WM_START_MONITORING: btnStartClick(); break;
    case WM_ACTIVATE_INSTANCE: ActivateInstance(); break;
    case WM_SHOW_GUIDE: RunCommand(TCommand::SetupWizard); break;
    case WM_HOTKEY_CHANGED:
      RegisterBossKey();
      UpdateSessionInhibitor();  // "退出选项" lives on the same settings page
      break;
    case WM_CAPTURE_SETTINGS_CHANGED:
      // A capture change restarts monitoring only while it runs: a stop, then a start, each behind
      // its own password guard.
      if (Monitoring()) {
        btnStopClick();
        btnStartClick();
      }
      break;
    case WM_ALARM_SETTINGS_CHANGED:
    case WM_VIDEO_SIZE_CHANGED:
    case WM_NET_SETTINGS_CHANGED:
      // Only these three reach the facets; the others are handled by the window itself.
      ForEachFacet("Notified异常:", [n](TMainFacet& f) { f.Notified(n); });
      break;
  }
}

void TfrmMain::ActivateInstance() {
  if (BossMode) {
    // Hidden by the boss key: stay hidden. Without a working hot key nothing else could
    // ever show the station again, so then a new start brings it back.
    if (hotKey_ && hotKey_->IsRegistered()) return;
    // Called as if the key had been pressed, before the window is restored.
    OnBossHotKey(HotKeyId);
  }
  RestoreFromTray();
}

}  // namespace vigil
