/*
 * Runs each zellnet call inside Guard, so an exception from the library or from a handler is
 * logged and becomes a neutral result (0, false or an empty string). Start creates the instance
 * with this object's address as user data, then logs it in. The library's callback reaches Notify
 * through that address. Notify passes data to FOnReceive, or turns an event code into state
 * changes and one handler. A call made while no instance exists throws NoInstance inside Guard and
 * fails in the same logged way.
 */
#include "remote/NatNet.h"

#include <exception>

#include "platform/Gbk.h"
#include "settings/DebugLog.h"
#include "zellnet.h"

namespace vigil::remote {
namespace {

NKHANDLE Handle(uintptr_t h) { return reinterpret_cast<NKHANDLE>(h); }

QString What(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Runs `call`; an exception is logged after `prefix` and answers `neutral`.
template <typename T, typename F>
T Guard(const QString& prefix, T neutral, F&& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    DebugLog.Write(prefix + What(e));
  } catch (...) {
    DebugLog.Write(prefix + QStringLiteral("unknown"));
  }
  return neutral;
}

// A call on a channel whose instance was never made fails like a call that threw.
struct NoInstance : std::runtime_error {
  NoInstance() : std::runtime_error("no library instance") {}
};

}  // namespace

TNatNet::TNatNet(const QString& serverIP) : ServerIP(serverIP) {}

TNatNet::~TNatNet() { Stop(); }

void TNatNet::Start() {
  const auto self = reinterpret_cast<uintptr_t>(this);
  // If NKCreate throws, the handle stays 0, and the login below is then logged as NoInstance
  // instead of being called.
  m_nNatSocket = Guard(QStringLiteral("NKCreate异常, dwUserData=%1, ").arg(self), uintptr_t{0}, [&] {
    return reinterpret_cast<uintptr_t>(NKCreate(&TNatNet::NatCallback, self));
  });
  // The GBK text lives in `server` for the whole NKLogin call.
  const std::string server = toGbk(ServerIP);
  Guard(QStringLiteral("NKLogin异常, m_nNatSocket=%1, strIP=%2, strSerial=%3, ")
            .arg(m_nNatSocket)
            .arg(ServerIP, QString::fromLatin1(kNatLoginSerial)),
        0, [&] {
          if (!m_nNatSocket) throw NoInstance();
          return NKLogin(Handle(m_nNatSocket), server.c_str(), kNatLoginSerial);
        });
}

void TNatNet::Stop() {
  if (!m_nNatSocket) return;
  const uintptr_t h = m_nNatSocket;
  // The handle is cleared before NKDestory, so a second Stop, such as the destructor's after an
  // explicit one, returns at once.
  m_nNatSocket = 0;
  Connected = false;
  Guard(QStringLiteral("NKDestory异常, m_nNatSocket=%1, ").arg(h), 0, [&] {
    NKDestory(Handle(h));
    return 0;
  });
}

bool TNatNet::SendData(const void* pBuf, int nLen, uint8_t nType) {
  // Connected is set by NK_EVENT_LOGIN and cleared by NK_EVENT_LOGOUT or Stop, so nothing is sent
  // outside a login; only a return of 1 from NKSendData counts as sent.
  if (!Connected) return false;
  return Guard(QStringLiteral("NKSendData异常, pBuf=%1,nLen=%2,异常:").arg(reinterpret_cast<uintptr_t>(pBuf)).arg(nLen),
               false, [&] {
                 if (!m_nNatSocket) throw NoInstance();
                 return NKSendData(Handle(m_nNatSocket), pBuf, nLen, nType, 1) == 1;
               });
}

void TNatNet::EndLink() {
  Guard(QStringLiteral("NKStopChat异常, m_nNatSocket=%1, ").arg(m_nNatSocket), 0, [&] {
    if (!m_nNatSocket) throw NoInstance();
    NKStopChat(Handle(m_nNatSocket));
    return 0;
  });
}

QString TNatNet::PeerAddress() { return GetStatus(NK_STATUS_PEER); }

bool TNatNet::IsFromServer() {
  return Guard(QStringLiteral("NKIsFromServer异常, m_nNatSocket=%1, ").arg(m_nNatSocket), false, [&] {
    if (!m_nNatSocket) throw NoInstance();
    return NKIsFromServer(Handle(m_nNatSocket)) != 0;
  });
}

QString TNatNet::GetStatus(int nType) {
  return Guard(QStringLiteral("NKGetStatus异常, m_nNatSocket=%1, nType=%2, ").arg(m_nNatSocket).arg(nType), QString(),
               [&] {
                 if (!m_nNatSocket) throw NoInstance();
                 const char* text = NKGetStatus(Handle(m_nNatSocket), nType);
                 return text ? fromGbk(text) : QString();  // copied at once
               });
}

void TNatNet::Notify(const unsigned char* pBuf, int nLen, uint8_t nType) {
  const auto fire = [this](const char* name, const TIdEvent& event) {
    if (!event) return;
    // Each handler runs under its own Guard, so a handler that throws is logged under its name and
    // the callback still returns normally.
    Guard(QString::fromUtf8(name) + QStringLiteral("执行异常, "), 0, [&] {
      event(NatID);
      return 0;
    });
  };
  // A non-null buffer is a data message; a null one is an event whose code arrives in nType.
  if (pBuf) {
    if (!FOnReceive) return;
    Guard(QStringLiteral("FOnReceive执行异常, "), 0, [&] {
      FOnReceive(*this, pBuf, nLen, nType);
      return 0;
    });
    return;
  }
  switch (nType) {
    case NK_EVENT_LOGIN:
      // NatID is read before Connected is set and before FOnLogin runs, so the handler receives
      // the new ID.
      NatID = GetStatus(NK_STATUS_ID);
      DebugLog.Write(QStringLiteral("NatID = ") + NatID);
      Connected = true;
      fire("FOnLogin", FOnLogin);
      break;
    case NK_EVENT_LOGOUT:
      Connected = false;
      DebugLog.Write(QStringLiteral("S: 与服务器断开连接"));
      fire("FOnNatExit", FOnNatExit);
      break;
    case NK_EVENT_CONNECTED:
      DebugLog.Write(IsFromServer() ? QStringLiteral("S: 服务中转") : QStringLiteral("直连"));
      fire("FOnConnected", FOnConnected);
      break;
    case NK_EVENT_DISCONNECTED:
      DebugLog.Write(QStringLiteral("断开连接对方"));
      fire("FOnDisConnected", FOnDisConnected);
      break;
    // Other event codes are ignored.
    default:
      break;
  }
}

// Nothing may cross back into the library as an exception.
void TNatNet::NatCallback(const unsigned char* pBuf, int nLen, unsigned char nType, uintptr_t dwUserData) {
  try {
    // dwUserData is the address that Start gave NKCreate. The handlers are already guarded inside
    // Notify; this catches whatever else escapes.
    reinterpret_cast<TNatNet*>(dwUserData)->Notify(pBuf, nLen, nType);
  } catch (const std::exception& e) {
    DebugLog.Write(QStringLiteral("接受回调异常, pBuf=%1,nLen=%2,异常:").arg(reinterpret_cast<uintptr_t>(pBuf)).arg(nLen) +
                   What(e));
  } catch (...) {
    DebugLog.Write(QStringLiteral("接受回调异常, pBuf=%1,nLen=%2,异常:unknown").arg(reinterpret_cast<uintptr_t>(pBuf)).arg(nLen));
  }
}

}  // namespace vigil::remote
