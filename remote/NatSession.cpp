/*
 * Keeps one state per NAT link, created the first time the link is seen, and routes the link's
 * text messages. HELLO and unknown commands are answered at once, QUIT goes to the user list, and
 * LOGIN passes the login guard before its password is checked. A timer runs only while some link
 * is known and drives Tick. Tick retries held logins and ends links that have carried no logged-in
 * viewer past their deadline. LinkUp resets a link's state and LinkEnded drops it.
 */
#include "remote/NatSession.h"

#include <algorithm>
#include <vector>

#include "platform/Gbk.h"
#include "settings/DebugLog.h"

namespace vigil::remote {
namespace {

void Reply(TNatLink& channel, std::string_view reply) {
  // A failed reply is only logged; the session goes on.
  if (!channel.SendData(reply.data(), static_cast<int>(reply.size()), kTextType))
    DebugLog.Write(QStringLiteral("发送") + fromGbk(reply) + QStringLiteral("失败"));
}

}  // namespace

TNatSessions::TNatSessions(TSessionHooks hooks, TNatLimits limits, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), limits_(limits) {
  clock_.start();
  connect(&tick_, &QTimer::timeout, this, [this] { Tick(); });
}

TNatSessions::TLinkState& TNatSessions::StateOf(TNatLink& channel) {
  auto it = links_.find(&channel);
  if (it != links_.end()) return it->second;
  TLinkState state;
  state.loginByMs = clock_.elapsed() + limits_.loginWithinMs;
  state.source = channel.PeerAddress();
  // Without the peer's address the link itself is the source: it has until its deadline.
  if (state.source.isEmpty()) state.source = QStringLiteral("NAT %1#%2").arg(channel.NatID).arg(++linkSerial_);
  // The timer starts with the first link and stops in LinkEnded when the last link goes, or in
  // Clear.
  if (!tick_.isActive()) tick_.start(limits_.tickMs);
  return links_.emplace(&channel, std::move(state)).first->second;
}

void TNatSessions::LinkUp(TNatLink& channel) {
  // A link that comes up again starts fresh, with a new deadline and source and no held login or
  // ending flag.
  links_.erase(&channel);
  StateOf(channel);
}

void TNatSessions::LinkEnded(TNatLink& channel) {
  links_.erase(&channel);
  if (links_.empty()) tick_.stop();
}

void TNatSessions::Clear() {
  links_.clear();
  tick_.stop();
}

void TNatSessions::Receive(TNatLink& channel, const unsigned char* pBuf, int nLen, uint8_t nType) {
  // Other message types are ignored; a text message that comes before LinkUp still creates the
  // link's state and starts its deadline.
  if (nType != kTextType) return;
  TLinkState& state = StateOf(channel);
  if (state.ending) return;
  const std::string_view text = NatText(pBuf, nLen);
  switch (Classify(text)) {
    case TCommandKind::Hello:
      Reply(channel, kHelloReply);
      hooks_.users->NatHello(channel);
      break;
    case TCommandKind::Login: Login(channel, state, text); break;
    case TCommandKind::Quit: hooks_.users->NatQuit(channel); break;
    case TCommandKind::Unknown: Reply(channel, kUnknownCommand); break;
  }
}

void TNatSessions::Login(TNatLink& channel, TLinkState& state, std::string_view text) {
  const TLoginRequest request = ParseLogin(text);
  // Tick takes the held text out before calling Login, so only a new LOGIN that arrives during the
  // wait is refused here.
  if (state.heldLogin) {
    Reply(channel, kLoginError);  // one login at a time on a link
    return;
  }
  const TAdmission admission = hooks_.users->Guard().Admit(state.source, TRemoteUsers::NatAccount());
  switch (admission.kind) {
    case TAdmit::Check: return CheckedLogin(channel, state, request);
    case TAdmit::Wait:
      state.heldLogin = std::string(text);
      // The wait is at most kLoginRecheckMs: a 4000 ms wait is held for 1000 ms, then Admit is
      // asked again and may answer with 3000 ms more or a refusal.
      state.heldUntilMs = clock_.elapsed() + std::min(admission.waitMs, kLoginRecheckMs);
      return;
    case TAdmit::Refuse:
      DebugLog.Write(QStringLiteral("用户") + fromGbk(request.user) + QStringLiteral("LOGIN被拒绝: ") + state.source +
                     QStringLiteral("密码错误次数过多, 暂时封锁中"));
      Reply(channel, kLoginError);
      return;
  }
}

void TNatSessions::CheckedLogin(TNatLink& channel, TLinkState& state, const TLoginRequest& request) {
  const bool live = hooks_.liveBroadcast && hooks_.liveBroadcast();
  DebugLog.Write(QStringLiteral("LOGIN密码:") + fromGbk(request.password));
  if (live) DebugLog.Write(QStringLiteral("直播用户，不检查远程密码"));
  if (!hooks_.users->CheckNatLogin(request.password, live)) {
    // Counted against both the link's source and the NAT account.
    hooks_.users->Guard().Failed(state.source, TRemoteUsers::NatAccount());
    DebugLog.Write(QStringLiteral("用户") + fromGbk(request.user) + QStringLiteral("LOGIN密码错误") +
                   fromGbk(request.password));
    Reply(channel, kLoginError);
    return;
  }
  // This happens before the black-list check, so a right password clears the source's failures
  // even when the name is then refused.
  hooks_.users->Guard().Succeeded(state.source);
  // A name the user black-listed from the settings dialog stays out over NAT too;
  // otherwise black-listing a NAT viewer would last only until it reconnects.
  if (hooks_.users->IsBlackListed(request.user)) {
    DebugLog.Write(QStringLiteral("用户") + fromGbk(request.user) + QStringLiteral("在黑名单中"));
    Reply(channel, kLoginError);
    return;
  }
  hooks_.users->NatLogin(channel, request);
  DebugLog.Write(QStringLiteral("登录成功, 新用户信息:") + fromGbk(request.user));
  if (hooks_.clientConnection) hooks_.clientConnection();
  Reply(channel, hooks_.monitoring && hooks_.monitoring() ? kLoginOk : kLoginOkNoVideo);
}

void TNatSessions::Tick() {
  const int64_t now = clock_.elapsed();
  std::vector<TNatLink*> channels;
  // Keys are copied first, because the calls made while iterating may change the map.
  for (const auto& [channel, state] : links_) channels.push_back(channel);
  for (TNatLink* channel : channels) {
    // Whatever a reply or a login does, the state is found again.
    auto it = links_.find(channel);
    if (it == links_.end() || it->second.ending) continue;
    if (it->second.heldLogin && now >= it->second.heldUntilMs) {
      const std::string text = *std::exchange(it->second.heldLogin, std::nullopt);
      Login(*channel, it->second, text);
      it = links_.find(channel);
      if (it == links_.end()) continue;
    }
    TLinkState& state = it->second;
    if (hooks_.users->Carries(*channel)) {
      // A link that carries a viewer has its deadline pushed forward each tick, so once the viewer
      // leaves it gets the full loginWithinMs again.
      state.loginByMs = now + limits_.loginWithinMs;
    } else if (now >= state.loginByMs) {
      DebugLog.Write(QStringLiteral("远程连接%1在%2秒内没有登录, 断开").arg(channel->NatID).arg(limits_.loginWithinMs / 1000.0));
      // The state stays, marked ending, until LinkEnded removes it; messages that arrive meanwhile
      // go unanswered.
      state.ending = true;
      state.heldLogin.reset();
      channel->EndLink();
    }
  }
}

}  // namespace vigil::remote
