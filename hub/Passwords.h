// Password hashing for the hub's accounts: libsodium's crypto_pwhash (Argon2id, salted, in
// its self-describing text form). Verifications run at most two at a time, so a burst of
// logins cannot take all memory and both cores; a bounded cache of recently verified
// (name, keyed hash of the password, stored hash) lets a station that logs in again skip
// the expensive step until its entry ages out or the stored hash changes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace vigil::hub {

// Throws std::runtime_error when libsodium cannot start or is out of memory.
std::string HashPassword(const std::string& password);

class PasswordCheckBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Throws PasswordCheckBusy when more verifications wait than run: a burst of logins gets a
// quick refusal instead of taking every HTTP thread from the other calls.
bool VerifyPassword(const std::string& storedHash, const std::string& password);

class VerifiedLogins {
 public:
  explicit VerifiedLogins(size_t capacity = 4096, std::chrono::seconds lifetime = std::chrono::minutes(10));
  // True when this password was verified against this stored hash within the lifetime.
  bool Known(const std::string& name, const std::string& password, const std::string& storedHash);
  void Remember(const std::string& name, const std::string& password, const std::string& storedHash);

 private:
  using Mac = std::array<unsigned char, 32>;
  struct Entry {
    Mac mac;
    std::chrono::steady_clock::time_point when;
  };
  Mac MacOf(const std::string& password, const std::string& storedHash) const;

  size_t m_capacity;
  std::chrono::seconds m_lifetime;
  std::array<unsigned char, 32> m_key;  // random per process: the cache holds no reusable password hash
  std::mutex m_mutex;
  std::unordered_map<std::string, Entry> m_entries;
};

}  // namespace vigil::hub
