// TNatNet: one NAT channel. Owns one zellnet instance from Start to Stop, logs it in to the
// traversal server and turns the library's callback into five events. Every call, and every
// event, happens on the thread that called Start (the UI thread).
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "remote/NatSerial.h"
#include "remote/RemoteUsers.h"

namespace vigil::remote {

class TNatNet final : public TNatLink {
 public:
  using TIdEvent = std::function<void(const QString& natId)>;
  using TReceiveEvent = std::function<void(TNatNet& channel, const unsigned char* pBuf, int nLen, uint8_t nType)>;

  explicit TNatNet(const QString& serverIP);
  ~TNatNet() override;  // Stop
  TNatNet(const TNatNet&) = delete;
  TNatNet& operator=(const TNatNet&) = delete;

  void Start();
  void Stop();
  bool SendData(const void* pBuf, int nLen, uint8_t nType) override;
  // NKStopChat: the current peer link ends gracefully (its end comes as NK_EVENT_DISCONNECTED).
  void EndLink() override;
  QString PeerAddress() override;
  bool IsFromServer();
  QString GetStatus(int nType);
  void Notify(const unsigned char* pBuf, int nLen, uint8_t nType);

  uintptr_t m_nNatSocket = 0;
  bool Connected = false;
  QString ServerIP;
  TIdEvent FOnLogin;
  TIdEvent FOnNatExit;
  TReceiveEvent FOnReceive;
  TIdEvent FOnConnected;
  TIdEvent FOnDisConnected;

 private:
  static void NatCallback(const unsigned char* pBuf, int nLen, unsigned char nType, uintptr_t dwUserData);
};

}  // namespace vigil::remote
