#include "remote/NatSession.h"

#include "platform/Gbk.h"
#include "settings/DebugLog.h"

namespace vigil::remote {
namespace {

void Reply(TNatLink& channel, std::string_view reply) {
  if (!channel.SendData(reply.data(), static_cast<int>(reply.size()), kTextType))
    DebugLog.Write(QStringLiteral("发送") + fromGbk(reply) + QStringLiteral("失败"));
}

}  // namespace

void NatReceive(TNatLink& channel, const unsigned char* pBuf, int nLen, uint8_t nType, const TSessionHooks& hooks) {
  if (nType != kTextType) return;
  const std::string_view text = NatText(pBuf, nLen);
  switch (Classify(text)) {
    case TCommandKind::Hello:
      Reply(channel, kHelloReply);
      hooks.users->NatHello(channel);
      break;
    case TCommandKind::Login: {
      const TLoginRequest request = ParseLogin(text);
      const bool live = hooks.liveBroadcast && hooks.liveBroadcast();
      DebugLog.Write(QStringLiteral("LOGIN密码:") + fromGbk(request.password));
      if (live) DebugLog.Write(QStringLiteral("直播用户，不检查远程密码"));
      if (!hooks.users->CheckNatLogin(request.password, live)) {
        DebugLog.Write(QStringLiteral("用户") + fromGbk(request.user) + QStringLiteral("LOGIN密码错误") +
                       fromGbk(request.password));
        Reply(channel, kLoginError);
        break;
      }
      // A name the user black-listed from the settings dialog stays out over NAT too;
      // otherwise black-listing a NAT viewer would last only until it reconnects.
      if (hooks.users->IsBlackListed(request.user)) {
        DebugLog.Write(QStringLiteral("用户") + fromGbk(request.user) + QStringLiteral("在黑名单中"));
        Reply(channel, kLoginError);
        break;
      }
      hooks.users->NatLogin(channel, request);
      DebugLog.Write(QStringLiteral("登录成功, 新用户信息:") + fromGbk(request.user));
      if (hooks.clientConnection) hooks.clientConnection();
      Reply(channel, hooks.monitoring && hooks.monitoring() ? kLoginOk : kLoginOkNoVideo);
      break;
    }
    case TCommandKind::Quit:
      hooks.users->NatQuit(channel);
      break;
    case TCommandKind::Unknown:
      Reply(channel, kUnknownCommand);
      break;
  }
}

}  // namespace vigil::remote
