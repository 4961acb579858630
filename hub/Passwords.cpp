/*
 * Hashes and verifies account passwords in libsodium's Argon2id text format and caches recent
 * successful checks. VerifyPassword runs each check under a shared two-slot semaphore and refuses
 * callers beyond the running and waiting allowances. VerifiedLogins keys each name to a BLAKE2b
 * MAC of password and stored hash, under a random per-instance key, so Known can answer a repeat
 * login without Argon2id.
 */
#include "hub/Passwords.h"

#include <sodium.h>

#include <atomic>
#include <semaphore>
#include <stdexcept>

namespace vigil::hub {
namespace {

// Argon2id at libsodium's interactive level: 64 MiB and about a tenth of a second each.
constexpr unsigned long long kOps = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr size_t kMemory = crypto_pwhash_MEMLIMIT_INTERACTIVE;

void StartSodium() {
  // sodium_init returns 1 when already started, so only a negative result is a failure and calling
  // this on every entry is harmless.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

constexpr int kRunning = 2;  // the machine's cores, at least
constexpr int kWaiting = 2;

std::counting_semaphore<kRunning>& Verifiers() {
  static std::counting_semaphore<kRunning> slots(kRunning);
  return slots;
}

std::atomic<int> g_wanted{0};  // verifications running or waiting

}  // namespace

std::string HashPassword(const std::string& password) {
  StartSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), kOps, kMemory) != 0)
    throw std::runtime_error("out of memory while hashing the password");
  return out;
}

bool VerifyPassword(const std::string& storedHash, const std::string& password) {
  StartSodium();
  // An empty hash, or one too long to be crypto_pwhash_str output plus its terminator, is refused
  // before any slot is taken.
  if (storedHash.empty() || storedHash.size() >= crypto_pwhash_STRBYTES) return false;
  struct Want {
    Want() { ++g_wanted; }
    ~Want() { --g_wanted; }
  } want;
  // The count includes this call: with 2 running and 2 waiting, a fifth makes it 5, above 4, and
  // is refused; Want's destructor still takes it back off.
  if (g_wanted.load() > kRunning + kWaiting) throw PasswordCheckBusy("too many logins at once, try again");
  Verifiers().acquire();
  const bool ok = crypto_pwhash_str_verify(storedHash.c_str(), password.data(), password.size()) == 0;
  Verifiers().release();
  return ok;
}

VerifiedLogins::VerifiedLogins(size_t capacity, std::chrono::seconds lifetime)
    : m_capacity(capacity), m_lifetime(lifetime) {
  StartSodium();
  randombytes_buf(m_key.data(), m_key.size());
}

VerifiedLogins::Mac VerifiedLogins::MacOf(const std::string& password, const std::string& storedHash) const {
  // The stored hash goes in too: a changed password (or a removed and re-added account)
  // never matches an old entry.
  crypto_generichash_state state;
  crypto_generichash_init(&state, m_key.data(), m_key.size(), 32);
  // The length prefix fixes where the password ends, so password "ab" with hash "c..." and
  // password "abc" with hash "..." feed different bytes.
  const uint64_t length = password.size();
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&length), sizeof length);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(password.data()), password.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(storedHash.data()), storedHash.size());
  Mac mac;
  crypto_generichash_final(&state, mac.data(), mac.size());
  return mac;
}

bool VerifiedLogins::Known(const std::string& name, const std::string& password, const std::string& storedHash) {
  const Mac mac = MacOf(password, storedHash);
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find(name);
  if (it == m_entries.end()) return false;
  if (std::chrono::steady_clock::now() - it->second.when > m_lifetime) {
    m_entries.erase(it);
    return false;
  }
  return sodium_memcmp(it->second.mac.data(), mac.data(), mac.size()) == 0;
}

void VerifiedLogins::Remember(const std::string& name, const std::string& password, const std::string& storedHash) {
  const Mac mac = MacOf(password, storedHash);
  std::lock_guard lock(m_mutex);
  // Eviction happens only when the table is full and the name is new; the linear scan drops the
  // entry with the earliest time, while a known name is refreshed in place.
  if (m_entries.size() >= m_capacity && !m_entries.count(name)) {
    auto oldest = m_entries.begin();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
      if (it->second.when < oldest->second.when) oldest = it;
    m_entries.erase(oldest);
  }
  m_entries[name] = {mac, std::chrono::steady_clock::now()};
}

}  // namespace vigil::hub
