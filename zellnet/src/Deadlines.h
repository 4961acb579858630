// Periodic timers by index kept as deadlines, for an owner that does its due work from one
// timer of its instance and sleeps until the earliest deadline. Starting a running timer
// restarts it with the new period. As with a platform timer, a late tick is not repeated:
// the next one falls a period after the late one.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "zellnet/src/Tick.h"

namespace zellnet {

template <size_t N>
class Deadlines {
 public:
  void Start(size_t index, uint32_t period_ms, Tick now) {
    const uint32_t period = std::max<uint32_t>(period_ms, 1);
    m_timers[index] = {true, period, now + period, ++m_nArmed};
  }
  void Stop(size_t index) { m_timers[index].running = false; }
  void StopAll() {
    for (Timer& timer : m_timers) timer.running = false;
  }

  // The timer due at `now` whose deadline came first (of equal ones, the one armed first),
  // moved on by one period; nullopt when none is due.
  std::optional<size_t> TakeDue(Tick now) {
    const std::optional<size_t> first = First();
    if (!first) return std::nullopt;
    Timer& timer = m_timers[*first];
    if (TickBefore(now, timer.deadline)) return std::nullopt;
    timer.deadline += timer.period;
    if (!TickBefore(now, timer.deadline)) timer.deadline = now + timer.period;
    timer.armed = ++m_nArmed;
    return first;
  }

  std::optional<Tick> Earliest() const {
    const std::optional<size_t> first = First();
    if (!first) return std::nullopt;
    return m_timers[*first].deadline;
  }

 private:
  struct Timer {
    bool running = false;
    uint32_t period = 0;
    Tick deadline = 0;
    uint64_t armed = 0;  // orders timers with equal deadlines
  };

  std::optional<size_t> First() const {
    std::optional<size_t> first;
    for (size_t i = 0; i < N; ++i) {
      const Timer& t = m_timers[i];
      if (!t.running) continue;
      if (!first) {
        first = i;
        continue;
      }
      const Timer& f = m_timers[*first];
      if (TickBefore(t.deadline, f.deadline) || (t.deadline == f.deadline && t.armed < f.armed)) first = i;
    }
    return first;
  }

  std::array<Timer, N> m_timers{};
  uint64_t m_nArmed = 0;
};

}  // namespace zellnet
