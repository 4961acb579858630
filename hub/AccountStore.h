// The hub's accounts in one SQLite file (WAL, so the administration command and the running
// hub share it): accounts with their salted password hashes and flags, the addresses each
// account logged in from, and the NAT IDs each account registered. Every call reads the file,
// so a change made by `vigil-hub account ...` counts at the next request. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vigil::hub {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Account {
  int64_t userId = 0;
  std::string name;
  std::string passwordHash;
  int memberMode = 1;  // 1 monitoring, 2 live broadcast
  bool online = false;
  bool paid = true;
  int minutesPerUse = 60;
  bool disabled = false;
  int64_t onlineMinutes = 0;
};

struct StoreLimits {
  int natIdsPerAccount = 64;
  int addressesPerAccount = 8;    // login addresses kept per account, newest first
  int64_t sessionLifetime_s = 7 * 24 * 3600;  // a login address counts this long after its last call
};

class AccountStore {
 public:
  // Opens or creates the file (and its folder). Throws StoreError.
  explicit AccountStore(const std::string& file, StoreLimits limits = {});
  ~AccountStore();
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  // Administration. Each returns false when the name is unknown (Add: when it is taken).
  bool Add(const std::string& name, const std::string& passwordHash, int memberMode, bool paid, int minutesPerUse);
  bool SetPasswordHash(const std::string& name, const std::string& passwordHash);
  bool SetDisabled(const std::string& name, bool disabled);
  bool Remove(const std::string& name);
  std::vector<Account> List();

  std::optional<Account> FindByName(const std::string& name);
  std::optional<Account> FindById(int64_t userId);

  // A successful login from `address`: marks the account on line and remembers the address.
  void RecordLogin(int64_t userId, const std::string& address);
  // The account exists, is enabled and logged in from `address` within the session lifetime.
  bool HasSession(int64_t userId, const std::string& address);
  // On-line minutes: the periodic reports add up; the closing report gives the whole session,
  // of which only what the periodic reports did not count yet is added. Marks it off line.
  void AddOnlineMinutes(int64_t userId, int minutes);
  void CloseSession(int64_t userId, int totalMinutes);

  // NAT IDs. Add: 1 registered (or already the account's: made free again), 0 refused (the
  // account's bound is reached, or the ID belongs to another account). `here`: the ID is
  // logged in at this hub's traversal server (else the station uses another one).
  int AddNatId(int64_t userId, const std::string& natId, bool here = false);
  // A free ID of the account, now taken; IDs registered `here` for which `alive` is false
  // (their login ended) are dropped. Empty: none.
  std::string TakeNatId(int64_t userId, const std::function<bool(const std::string&)>& alive);
  // 1 freed, 0 unknown. `owner` receives the account the ID belongs to.
  int FreeNatId(const std::string& natId);
  std::optional<int64_t> NatIdOwner(const std::string& natId);
  void ClearNatIds(int64_t userId);
  int64_t NatIdCount();

  // Many rows in one transaction (benchmarks and tests): accounts "bulk0"... sharing one
  // password hash (empty: no password), each with `idsPerAccount` free IDs "b<user>@<n>".
  void Populate(int accounts, int idsPerAccount, const std::string& passwordHash = {});

 private:
  std::optional<Account> FindWhere(const char* where, const std::function<void(sqlite3_stmt*)>& bind);

  StoreLimits m_limits;
  std::mutex m_mutex;
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Closer> m_db;
};

// The default file: $XDG_STATE_HOME/vigil-hub/accounts.sqlite (~/.local/state when unset).
std::string DefaultStoreFile();

}  // namespace vigil::hub
