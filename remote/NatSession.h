// The session protocol on the NAT channels: HELLO, LOGIN and QUIT answered with bare GBK
// replies of type 100 (no terminator). A channel faces strangers, so a link that carries no
// logged-in viewer for loginWithinMs (from link up, or since its viewer left) is ended, and
// each LOGIN passes the login guard first: its source is the peer's address (the link itself
// when the library cannot tell it), its account the remote access password. A login the
// guard holds back is answered when its wait is over; another LOGIN on that link meanwhile is
// refused unchecked. UI thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "remote/RemoteUsers.h"

namespace vigil::remote {

struct TSessionHooks {
  TRemoteUsers* users = nullptr;
  std::function<bool()> monitoring;     // monitoring runs: "LOGIN OK", else "LOGIN OK NOVIDEO"
  std::function<bool()> liveBroadcast;  // the account is a live-broadcast account
  std::function<void()> clientConnection;  // report the login to the account service, if up
};

struct TNatLimits {
  int loginWithinMs = 12'000;
  int tickMs = 250;  // how often deadlines and held logins are looked at
};

class TNatSessions : public QObject {
 public:
  explicit TNatSessions(TSessionHooks hooks, TNatLimits limits = {}, QObject* parent = nullptr);

  // A peer link of `channel` came up / ended (NK_EVENT_CONNECTED / NK_EVENT_DISCONNECTED).
  void LinkUp(TNatLink& channel);
  void LinkEnded(TNatLink& channel);
  // A data message of `channel` (NatReceive).
  void Receive(TNatLink& channel, const unsigned char* pBuf, int nLen, uint8_t nType);
  // Forgets every channel (before the channels go).
  void Clear();

 private:
  struct TLinkState {
    int64_t loginByMs = 0;  // ended then unless a viewer is logged in
    QString source;         // for the login guard
    std::optional<std::string> heldLogin;
    int64_t heldUntilMs = 0;
    bool ending = false;  // asked to end: nothing more is answered
  };

  TLinkState& StateOf(TNatLink& channel);
  void Login(TNatLink& channel, TLinkState& state, std::string_view text);
  void CheckedLogin(TNatLink& channel, TLinkState& state, const TLoginRequest& request);
  void Tick();

  TSessionHooks hooks_;
  TNatLimits limits_;
  QElapsedTimer clock_;
  QTimer tick_;
  std::unordered_map<TNatLink*, TLinkState> links_;
  uint64_t linkSerial_ = 0;
};

}  // namespace vigil::remote
