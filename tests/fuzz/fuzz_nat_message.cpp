// Messages that a NAT viewer sends: any type and any bytes reach the NAT sessions, which must
// never answer anything but type 100 and must keep the channel's viewer record consistent.
#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "remote/NatSession.h"
#include "settings/DebugLog.h"

namespace {

class Link final : public vigil::remote::TNatLink {
 public:
  bool SendData(const void*, int nLen, uint8_t nType) override {
    if (nType != vigil::remote::kTextType || nLen <= 0 || nLen > 64) __builtin_trap();
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vigil;
  static TUserList users = [] {
    TUserList u;
    u.push_back(std::make_unique<TUserInfo>(TUserInfo{"u", "p", "m"}));
    return u;
  }();
  static TBlackUserList black;
  static remote::TRemoteUsers list(users, black, std::make_shared<SystemClock>());
  static bool quiet = [] {
    DebugLog.SetFd(-1);
    return true;
  }();
  (void)quiet;
  static int argc = 1;
  static char name[] = "fuzz_nat_message";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);  // the sessions' timer
  Link link;
  remote::TSessionHooks hooks;
  hooks.users = &list;
  hooks.monitoring = [] { return true; };
  hooks.liveBroadcast = [size] { return size % 2 == 0; };
  remote::TNatSessions sessions(std::move(hooks));
  // The input is a series of messages: [type][length][bytes...].
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t type = data[at];
    const size_t len = std::min<size_t>(data[at + 1], size - at - 2);
    sessions.Receive(link, data + at + 2, static_cast<int>(len), type);
    at += 2 + len;
  }
  if (link.User && list.OnlineCount() == 0) __builtin_trap();
  list.ClearOnlineUsers();
  return 0;
}
