// Remote viewing as a facet of the main window: the network part (account service, NAT
// channels, reconnect and advertisement timers), the TCP session server that starts with
// monitoring when remote access is allowed, and the frame sender on every channel.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <array>
#include <atomic>
#include <memory>

#include "app/MainFacet.h"

namespace vigil {

namespace remote {
struct TDropped;
class TNetwork;
class TRemoteUsers;
class TSessionServer;
class TFrameSender;
}  // namespace remote

class TRemoteFacet final : public TMainFacet {
 public:
  explicit TRemoteFacet(TfrmMain& main);
  ~TRemoteFacet() override;

  void FormCreate(TCreateStage stage) override;
  void FormDestroy(TDestroyStage stage) override;
  void StartMonitoring() override;
  void Notified(TNotification n) override;

  remote::TNetwork& Network() { return *network_; }
  remote::TRemoteUsers& Users() { return *users_; }
  remote::TSessionServer* Server() { return server_.get(); }
  remote::TFrameSender& Frames() { return *frames_; }
  // The facet of this main window (null when the station runs without one).
  static TRemoteFacet* Of(TfrmMain& main);

 private:
  void AttachFrameHandlers();
  void ShowNetSettings();
  // Ends what a viewer taken out of the list still holds (TCP connection or NAT link).
  void CloseLink(const remote::TDropped& dropped);
  // The network part was (re)started with these; a change of them restarts it.
  void RememberNetworkStart();
  void ShowLoginFailure(const QString& text);
  void RefreshLiveSettings();

  std::shared_ptr<std::array<std::atomic<int>, 3>> live_ = std::make_shared<std::array<std::atomic<int>, 3>>();
  QTimer liveTimer_;
  std::shared_ptr<remote::TRemoteUsers> users_;
  std::unique_ptr<remote::TNetwork> network_;
  std::shared_ptr<remote::TFrameSender> frames_;
  std::unique_ptr<remote::TSessionServer> server_;
  QPointer<QMessageBox> loginBox_;
  struct TStartedWith {
    QString user, pswd;
    int maxSession = 0;
    bool operator==(const TStartedWith&) const = default;
  };
  TStartedWith StartedNow() const;
  TStartedWith startedWith_;
};

}  // namespace vigil
