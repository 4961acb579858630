// The NAT IDs logged in at this hub's traversal server right now, readable from any thread:
// the traversal server (on its own thread) writes it, the account service's HTTP threads ask
// it whether an ID it is about to hand out still belongs to a living client.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace vigil::hub {

class LoginDirectory {
 public:
  void Add(uint32_t id1, uint32_t id2) {
    std::lock_guard lock(m_mutex);
    m_ids.insert({id1, id2});
  }
  void Remove(uint32_t id1, uint32_t id2) {
    std::lock_guard lock(m_mutex);
    m_ids.erase({id1, id2});
  }
  // A NAT ID as the station registers it: both halves in hexadecimal, "ID1@ID2".
  bool Has(const std::string& natId) const {
    unsigned id1 = 0, id2 = 0;
    char tail = 0;
    if (std::sscanf(natId.c_str(), "%x@%x%c", &id1, &id2, &tail) != 2) return false;
    std::lock_guard lock(m_mutex);
    return m_ids.count({id1, id2}) > 0;
  }

 private:
  mutable std::mutex m_mutex;
  std::set<std::pair<uint32_t, uint32_t>> m_ids;
};

}  // namespace vigil::hub
