// zellnet's timers alone: bulk goodput on the simulated network, where the one-way delay is
// exact and no process waits for a processor, against the window ceiling (30 × 980 bytes per
// round trip). The namespace lab (bench/zellnet_link.py) measures the same on real sockets;
// the difference between the two is what the machine and the path add.
//
// usage: bench_zellnet_sim [MEGABYTES]     (default 4; one run per path and pair of rules)
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "hub/TraversalServer.h"
#include "zellnet/sim/SimNet.h"
#include "zellnet/src/CEnVideoDlg.h"

using namespace zellnet;

namespace {

constexpr const char* kServerIp = "10.0.0.1";

struct Side {
  uint64_t received = 0;
  bool connected = false;
  static void Callback(const unsigned char* pBuf, int nLen, unsigned char nType, uintptr_t user) {
    auto* side = reinterpret_cast<Side*>(user);
    if (!pBuf) side->connected |= nType == NK_EVENT_CONNECTED;
    else side->received += static_cast<uint64_t>(nLen);
  }
};

// Goodput in bytes per second moving about `bytes` (whole records) from A to B, both behind
// full-cone NATs, or a negative value when the link did not come up or the transfer did not end
// within an hour of simulated time.
double Goodput(double loss, uint32_t rtt_ms, TimerRules sender, TimerRules receiver, uint64_t bytes) {
  sim::Network net(7);
  sim::Host& server = net.AddHost(kServerIp);
  sim::Host& hostA = net.AddHost("192.168.1.10", &net.AddNat("10.0.0.2", {}));
  sim::Host& hostB = net.AddHost("192.168.2.10", &net.AddNat("10.0.0.3", {}));
  vigil::hub::TraversalServer hub(server, {}, [](const std::string&) {});
  if (!hub.Start()) return -1;
  Side a, b;
  auto dlgA = CEnVideoDlg::Create(hostA, &Side::Callback, reinterpret_cast<uintptr_t>(&a));
  auto dlgB = CEnVideoDlg::Create(hostB, &Side::Callback, reinterpret_cast<uintptr_t>(&b));
  if (!dlgA || !dlgB || dlgA->Login(kServerIp, "0123456789abcdef") != 1 ||
      dlgB->Login(kServerIp, "0123456789abcdef") != 1)
    return -1;
  dlgA->SetTimerRules(sender);
  dlgB->SetTimerRules(receiver);
  if (!net.RunUntil([&] { return dlgA->m_dwID1 != 0 && dlgB->m_dwID1 != 0; }, 5000)) return -1;
  if (dlgA->Connect(dlgB->GetStatus(NK_STATUS_ID), 1) != 1) return -1;
  if (!net.RunUntil([&] { return a.connected; }, 60000)) return -1;
  net.RunFor(1000);  // the hello records are through
  net.SetProfile({loss, 0, rtt_ms / 2, 0});
  const std::string record(9800, 'x');
  const uint64_t records = bytes / record.size(), start = net.now_ms(), base = b.received;
  uint64_t queued = 0;
  const bool done = net.RunUntil([&] {
    while (queued < records && dlgA->SendData(record.data(), static_cast<int>(record.size()), 1, 1) == 1) ++queued;
    return b.received - base >= records * record.size();
  }, 3600 * 1000);
  const double seconds = static_cast<double>(net.now_ms() - start) / 1000;
  CEnVideoDlg::Destroy(std::move(dlgA));
  CEnVideoDlg::Destroy(std::move(dlgB));
  return done ? static_cast<double>(records * record.size()) / seconds : -1;
}

const char* Name(TimerRules rules) { return rules == TimerRules::kAdaptive ? "adaptive" : "classic"; }

}  // namespace

int main(int argc, char** argv) {
  const uint64_t bytes = static_cast<uint64_t>((argc > 1 ? std::atof(argv[1]) : 4.0) * 1e6);
  std::printf("| loss / RTT | sender → receiver | goodput | of the ceiling |\n|---|---|---|---|\n");
  const struct { double loss; uint32_t rtt; } paths[] = {{0, 20}, {0.01, 50}, {0.05, 50}};
  const TimerRules pairs[][2] = {{TimerRules::kAdaptive, TimerRules::kAdaptive},
                                 {TimerRules::kAdaptive, TimerRules::kClassic},
                                 {TimerRules::kClassic, TimerRules::kClassic}};
  for (const auto& path : paths) {
    const double ceiling = 30 * 980 / (path.rtt / 1000.0);
    for (const auto& pair : pairs) {
      const double rate = Goodput(path.loss, path.rtt, pair[0], pair[1], bytes);
      if (rate <= 0) {
        std::printf("| %g%% / %u ms | %s → %s | failed | |\n", path.loss * 100, path.rtt, Name(pair[0]), Name(pair[1]));
        continue;
      }
      std::printf("| %g%% / %u ms | %s → %s | %.0f kB/s | %.0f%% of %.0f kB/s |\n", path.loss * 100, path.rtt,
                  Name(pair[0]), Name(pair[1]), rate / 1000, 100 * rate / ceiling, ceiling / 1000);
      std::fflush(stdout);
    }
  }
  return 0;
}
