/*
 * Stores the hub's accounts, login addresses and NAT IDs in one SQLite connection and its file.
 * Each public method takes m_mutex, because the connection is opened with SQLITE_OPEN_NOMUTEX and
 * is shared by every caller. Statement wraps one prepared statement from preparation to
 * finalisation, and Transaction brackets multi-step changes with BEGIN IMMEDIATE, so a read
 * followed by a write in it is not interleaved with another writer on the file. The foreign keys
 * cascade, so removing an account also removes its sessions and NAT IDs.
 */
#include "hub/AccountStore.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace vigil::hub {
namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS accounts(
  user_id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  member_mode INTEGER NOT NULL DEFAULT 1,
  online INTEGER NOT NULL DEFAULT 0,
  paid INTEGER NOT NULL DEFAULT 1,
  minutes_per_use INTEGER NOT NULL DEFAULT 60,
  disabled INTEGER NOT NULL DEFAULT 0,
  online_minutes INTEGER NOT NULL DEFAULT 0,
  session_minutes INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS sessions(
  user_id INTEGER NOT NULL REFERENCES accounts(user_id) ON DELETE CASCADE,
  address TEXT NOT NULL,
  seen INTEGER NOT NULL,
  PRIMARY KEY(user_id, address));
CREATE TABLE IF NOT EXISTS nat_ids(
  nat_id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES accounts(user_id) ON DELETE CASCADE,
  taken INTEGER NOT NULL DEFAULT 0,
  here INTEGER NOT NULL DEFAULT 0,
  added INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS nat_ids_by_user ON nat_ids(user_id, taken, added);
)SQL";

// Wall-clock Unix seconds. They are stored in sessions.seen and nat_ids.added and compared against
// sessionLifetime_s.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One prepared statement; binds by position from 1, steps, finalizes on scope exit.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : m_db(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
      throw StoreError(std::string("SQL: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(m_stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& Bind(int i, int64_t v) {
    sqlite3_bind_int64(m_stmt, i, v);
    return *this;
  }
  Statement& Bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be bound.
    sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True while there is a row.
  bool Step() {
    const int rc = sqlite3_step(m_stmt);
    // Any result other than a row or done throws, with the connection's error message.
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreError(std::string("SQL: ") + sqlite3_errmsg(m_db));
  }
  // Steps once; false when a constraint refused the change.
  bool TryRun() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    // The extended result code is masked to its primary code, so every kind of constraint failure
    // (UNIQUE, PRIMARY KEY, NOT NULL) answers false instead of throwing.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) return false;
    throw StoreError(std::string("SQL: ") + sqlite3_errmsg(m_db));
  }
  int64_t Int(int col) const { return sqlite3_column_int64(m_stmt, col); }
  std::string Text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
    // A NULL column gives an empty string. The byte count is used, so text with embedded NUL bytes
    // is kept whole.
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(m_stmt, col))) : std::string();
  }
  sqlite3_stmt* get() { return m_stmt; }
  // Counts the rows changed by the connection's most recent statement, so it must be read right
  // after Step, while the lock is still held.
  int Changes() const { return sqlite3_changes(m_db); }

 private:
  sqlite3* m_db;
  sqlite3_stmt* m_stmt = nullptr;
};

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : "unknown error";
    sqlite3_free(error);
    throw StoreError("SQL: " + text);
  }
}

// BEGIN IMMEDIATE .. COMMIT, rolled back when the scope is left by an exception.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at BEGIN; a competing writer waits up to the 5 s busy timeout
  // instead of failing later inside the transaction.
  explicit Transaction(sqlite3* db) : m_db(db) { Exec(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    // Any exit without Commit rolls back, including the early returns in AddNatId. Errors from the
    // rollback are ignored, since a destructor must not throw.
    if (!m_done) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    Exec(m_db, "COMMIT");
    m_done = true;
  }

 private:
  sqlite3* m_db;
  bool m_done = false;
};

// The trailing space lets a WHERE or ORDER BY clause be appended directly. ReadAccount depends on
// this exact column order.
constexpr const char* kAccountColumns =
    "SELECT user_id, name, password_hash, member_mode, online, paid, minutes_per_use, disabled, online_minutes "
    "FROM accounts ";

Account ReadAccount(const Statement& s) {
  Account a;
  a.userId = s.Int(0);
  a.name = s.Text(1);
  a.passwordHash = s.Text(2);
  a.memberMode = static_cast<int>(s.Int(3));
  a.online = s.Int(4) != 0;
  a.paid = s.Int(5) != 0;
  a.minutesPerUse = static_cast<int>(s.Int(6));
  a.disabled = s.Int(7) != 0;
  a.onlineMinutes = s.Int(8);
  return a;
}

}  // namespace

void AccountStore::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

std::string DefaultStoreFile() {
  // The file resolves to $XDG_STATE_HOME, then $HOME/.local/state, then ./.local/state, each
  // followed by vigil-hub/accounts.sqlite.
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path base;
  if (state && *state) {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : ".") / ".local" / "state";
  }
  return (base / "vigil-hub" / "accounts.sqlite").string();
}

AccountStore::AccountStore(const std::string& file, StoreLimits limits) : m_limits(limits) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  // A failure to create the folder is ignored here; it then surfaces as the open error below.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  // The handle is owned before rc is checked, because SQLite can return a handle even when opening
  // fails, and it still has to be closed.
  m_db.reset(db);
  if (rc != SQLITE_OK) throw StoreError("cannot open " + file + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
  sqlite3_busy_timeout(db, 5000);
  // foreign_keys is per connection and off by default, so it is set on every open for the ON
  // DELETE CASCADE clauses to act. WAL lets readers proceed while another process writes.
  Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  Exec(db, kSchema);
}

AccountStore::~AccountStore() = default;

bool AccountStore::Add(const std::string& name, const std::string& passwordHash, int memberMode, bool paid,
                       int minutesPerUse) {
  std::lock_guard lock(m_mutex);
  Statement s(m_db.get(),
              "INSERT INTO accounts(name, password_hash, member_mode, paid, minutes_per_use) VALUES(?,?,?,?,?)");
  s.Bind(1, name).Bind(2, passwordHash).Bind(3, memberMode).Bind(4, paid ? 1 : 0).Bind(5, minutesPerUse);
  // A taken name makes the UNIQUE constraint refuse the insert, which answers false.
  return s.TryRun();
}

bool AccountStore::SetPasswordHash(const std::string& name, const std::string& passwordHash) {
  std::lock_guard lock(m_mutex);
  Statement s(m_db.get(), "UPDATE accounts SET password_hash=? WHERE name=?");
  s.Bind(1, passwordHash).Bind(2, name).Step();
  return s.Changes() > 0;
}

bool AccountStore::SetDisabled(const std::string& name, bool disabled) {
  std::lock_guard lock(m_mutex);
  Statement s(m_db.get(), "UPDATE accounts SET disabled=? WHERE name=?");
  s.Bind(1, disabled ? 1 : 0).Bind(2, name).Step();
  return s.Changes() > 0;
}

bool AccountStore::Remove(const std::string& name) {
  std::lock_guard lock(m_mutex);
  Statement s(m_db.get(), "DELETE FROM accounts WHERE name=?");
  // The cascade removes the account's sessions and NAT IDs as well.
  s.Bind(1, name).Step();
  return s.Changes() > 0;
}

std::vector<Account> AccountStore::List() {
  std::lock_guard lock(m_mutex);
  Statement s(m_db.get(), (std::string(kAccountColumns) + "ORDER BY user_id").c_str());
  std::vector<Account> out;
  while (s.Step()) out.push_back(ReadAccount(s));
  return out;
}

std::optional<Account> AccountStore::FindWhere(const char* where, const std::function<void(sqlite3_stmt*)>& bind) {
  std::lock_guard lock(m_mutex);
  Statement s(m_db.get(), (std::string(kAccountColumns) + where).c_str());
  // The callback binds directly on the raw statement. Only the first matching row is read; name
  // and user_id are both unique.
  bind(s.get());
  if (!s.Step()) return std::nullopt;
  return ReadAccount(s);
}

std::optional<Account> AccountStore::FindByName(const std::string& name) {
  return FindWhere("WHERE name=?", [&](sqlite3_stmt* s) {
    sqlite3_bind_text(s, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  });
}

std::optional<Account> AccountStore::FindById(int64_t userId) {
  return FindWhere("WHERE user_id=?", [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, userId); });
}

void AccountStore::RecordLogin(int64_t userId, const std::string& address) {
  std::lock_guard lock(m_mutex);
  Transaction t(m_db.get());
  // Resetting session_minutes starts the new session's count for CloseSession.
  Statement(m_db.get(), "UPDATE accounts SET online=1, session_minutes=0 WHERE user_id=?").Bind(1, userId).Step();
  // REPLACE refreshes `seen` for an address already recorded, which keeps that session alive and
  // makes it the newest.
  Statement(m_db.get(), "INSERT OR REPLACE INTO sessions(user_id, address, seen) VALUES(?,?,?)")
      .Bind(1, userId).Bind(2, address).Bind(3, Now()).Step();
  // Only the newest addresses of the account count.
  Statement(m_db.get(),
            "DELETE FROM sessions WHERE user_id=?1 AND address NOT IN "
            "(SELECT address FROM sessions WHERE user_id=?1 ORDER BY seen DESC LIMIT ?2)")
      .Bind(1, userId).Bind(2, m_limits.addressesPerAccount).Step();
  t.Commit();
}

bool AccountStore::HasSession(int64_t userId, const std::string& address) {
  std::lock_guard lock(m_mutex);
  Statement s(m_db.get(),
              "SELECT 1 FROM sessions JOIN accounts USING(user_id) "
              "WHERE user_id=? AND address=? AND seen>=? AND disabled=0");
  // With the default lifetime, an address last seen more than 604,800 s (seven days) ago no longer
  // counts.
  s.Bind(1, userId).Bind(2, address).Bind(3, Now() - m_limits.sessionLifetime_s);
  return s.Step();
}

void AccountStore::CloseSession(int64_t userId, int totalMinutes) {
  std::lock_guard lock(m_mutex);
  Statement(m_db.get(),
            "UPDATE accounts SET online=0, online_minutes=online_minutes+max(0, ?-session_minutes), "
            "session_minutes=0 WHERE user_id=?")
      .Bind(1, totalMinutes).Bind(2, userId).Step();
}

void AccountStore::AddOnlineMinutes(int64_t userId, int minutes) {
  std::lock_guard lock(m_mutex);
  // Both counters grow by the same amount, so CloseSession can subtract what this session already
  // reported.
  Statement(m_db.get(), "UPDATE accounts SET online_minutes=online_minutes+?1, session_minutes=session_minutes+?1 WHERE user_id=?2")
      .Bind(1, minutes).Bind(2, userId).Step();
}

int AccountStore::AddNatId(int64_t userId, const std::string& natId, bool here) {
  std::lock_guard lock(m_mutex);
  Transaction t(m_db.get());
  Statement owner(m_db.get(), "SELECT user_id FROM nat_ids WHERE nat_id=?");
  owner.Bind(1, natId);
  if (owner.Step()) {
    // An ID owned by another account is refused; the return leaves without Commit, so the
    // transaction rolls back.
    if (owner.Int(0) != userId) return 0;
    // Re-registering an ID the account already owns frees it again and updates `here`. It does not
    // count against natIdsPerAccount.
    Statement(m_db.get(), "UPDATE nat_ids SET taken=0, here=? WHERE nat_id=?").Bind(1, here ? 1 : 0).Bind(2, natId).Step();
    t.Commit();
    return 1;
  }
  Statement count(m_db.get(), "SELECT count(*) FROM nat_ids WHERE user_id=?");
  count.Bind(1, userId).Step();
  if (count.Int(0) >= m_limits.natIdsPerAccount) return 0;
  Statement insert(m_db.get(), "INSERT INTO nat_ids(nat_id, user_id, taken, here, added) VALUES(?,?,0,?,?)");
  // A constraint refusal answers 0 and rolls back.
  if (!insert.Bind(1, natId).Bind(2, userId).Bind(3, here ? 1 : 0).Bind(4, Now()).TryRun()) return 0;
  t.Commit();
  return 1;
}

std::string AccountStore::TakeNatId(int64_t userId, const std::function<bool(const std::string&)>& alive) {
  std::lock_guard lock(m_mutex);
  Transaction t(m_db.get());
  std::string chosen;
  std::vector<std::string> expired;
  {
    // IDs are offered oldest-registered first. Only free IDs are considered, and nothing past the
    // first usable one is examined.
    Statement s(m_db.get(), "SELECT nat_id, here FROM nat_ids WHERE user_id=? AND taken=0 ORDER BY added");
    s.Bind(1, userId);
    while (s.Step()) {
      std::string id = s.Text(0);
      // An ID not registered here is always usable. An ID registered here is usable only while
      // `alive` confirms it; otherwise it is dropped.
      if (s.Int(1) == 0 || alive(id)) {
        chosen = std::move(id);
        break;
      }
      expired.push_back(std::move(id));
    }
  }
  // Only dead IDs met before the chosen one are deleted. If none is chosen, every dead free ID of
  // the account is deleted.
  for (const std::string& id : expired) Statement(m_db.get(), "DELETE FROM nat_ids WHERE nat_id=?").Bind(1, id).Step();
  if (!chosen.empty()) Statement(m_db.get(), "UPDATE nat_ids SET taken=1 WHERE nat_id=?").Bind(1, chosen).Step();
  t.Commit();
  return chosen;
}

int AccountStore::FreeNatId(const std::string& natId) {
  std::lock_guard lock(m_mutex);
  Statement s(m_db.get(), "UPDATE nat_ids SET taken=0 WHERE nat_id=?");
  s.Bind(1, natId).Step();
  // An already-free ID still matches the row, so it answers 1; only an unknown ID answers 0.
  return s.Changes() > 0 ? 1 : 0;
}

std::optional<int64_t> AccountStore::NatIdOwner(const std::string& natId) {
  std::lock_guard lock(m_mutex);
  Statement s(m_db.get(), "SELECT user_id FROM nat_ids WHERE nat_id=?");
  s.Bind(1, natId);
  if (!s.Step()) return std::nullopt;
  return s.Int(0);
}

void AccountStore::ClearNatIds(int64_t userId) {
  std::lock_guard lock(m_mutex);
  // Deletes taken and free IDs alike.
  Statement(m_db.get(), "DELETE FROM nat_ids WHERE user_id=?").Bind(1, userId).Step();
}

int64_t AccountStore::NatIdCount() {
  std::lock_guard lock(m_mutex);
  Statement s(m_db.get(), "SELECT count(*) FROM nat_ids");
  s.Step();
  return s.Int(0);
}

void AccountStore::Populate(int accounts, int idsPerAccount, const std::string& passwordHash) {
  std::lock_guard lock(m_mutex);
  Transaction t(m_db.get());
  // Both statements are prepared once and reused for every row.
  Statement account(m_db.get(), "INSERT INTO accounts(name, password_hash) VALUES(?, ?)");
  Statement id(m_db.get(), "INSERT INTO nat_ids(nat_id, user_id, taken, added) VALUES(?,?,0,?)");
  for (int a = 0; a < accounts; ++a) {
    // sqlite3_reset makes the statement runnable again; all parameters are bound afresh below.
    sqlite3_reset(account.get());
    // A name such as "bulk0" that already exists fails UNIQUE. Step then throws and the whole
    // population rolls back.
    account.Bind(1, "bulk" + std::to_string(a)).Bind(2, passwordHash).Step();
    // The new row's user_id, which names the IDs below, for example "b12@0".
    const int64_t userId = sqlite3_last_insert_rowid(m_db.get());
    for (int i = 0; i < idsPerAccount; ++i) {
      sqlite3_reset(id.get());
      id.Bind(1, "b" + std::to_string(userId) + "@" + std::to_string(i)).Bind(2, userId).Bind(3, Now()).Step();
    }
  }
  t.Commit();
}

}  // namespace vigil::hub
