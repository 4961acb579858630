// The session protocol on a NAT channel: NatReceive answers HELLO, LOGIN and QUIT with bare
// GBK replies of type 100 (no terminator).
#pragma once

#include <functional>

#include "remote/RemoteUsers.h"

namespace vigil::remote {

struct TSessionHooks {
  TRemoteUsers* users = nullptr;
  std::function<bool()> monitoring;     // monitoring runs: "LOGIN OK", else "LOGIN OK NOVIDEO"
  std::function<bool()> liveBroadcast;  // the account is a live-broadcast account
  std::function<void()> clientConnection;  // report the login to the account service, if up
};

void NatReceive(TNatLink& channel, const unsigned char* pBuf, int nLen, uint8_t nType, const TSessionHooks& hooks);

}  // namespace vigil::remote
