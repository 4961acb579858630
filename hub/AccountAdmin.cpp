/*
 * Runs the hub's account commands from the command line. RunAccountCommand opens the AccountStore
 * named by storeFile, dispatches on the first argument and returns a process exit code. Each
 * command checks its argument count and values, turns any password into a hash with HashPassword
 * before it reaches the store, and prints a one-line result on standard output. Every error goes
 * through Fail to standard error with exit code 1, and any std::exception from opening or using
 * the store becomes such an error too.
 */
#include "hub/AccountAdmin.h"

#include <termios.h>
#include <unistd.h>

#include <QByteArrayView>
#include <QStringDecoder>
#include <cstdio>
#include <iostream>
#include <optional>

#include "hub/AccountStore.h"
#include "hub/Passwords.h"
#include "hub/SoapMessages.h"

namespace vigil::hub {
namespace {

constexpr const char* kUsage =
    "usage: vigil-hub [--db FILE] account COMMAND\n"
    "  add NAME --password P [--member-mode 1|2] [--paid 0|1] [--minutes N]\n"
    "  list\n"
    "  passwd NAME        (asks on the terminal, or reads one line from standard input)\n"
    "  disable NAME | enable NAME | remove NAME\n"
    "  bulk-add COUNT IDS [--password P]  (accounts bulk0.. with IDS NAT IDs each, for benchmarks)\n";

// Returns 1 so a command can report an error and exit in one statement.
int Fail(const std::string& text) {
  std::cerr << "vigil-hub: " << text << "\n";
  return 1;
}

// A name the station can send: UTF-8 text without control characters, not too long.
bool ValidText(const std::string& s) {
  if (s.empty()) return false;
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
  // The length limit counts QString UTF-16 units, so a character outside the basic plane counts
  // twice; bytes that are not valid UTF-8 fail through hasError.
  if (utf8.hasError() || text.size() > static_cast<qsizetype>(kMaxTextParameter)) return false;
  for (QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
  return true;
}

// Piped input gives one line with any trailing carriage return removed, so CRLF input works. On a
// terminal the user is asked twice with echo off and the prompts go to standard error. End of
// input or two different entries give nullopt.
std::optional<std::string> ReadPassword() {
  std::string line;
  if (!isatty(STDIN_FILENO)) {
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  termios old{};
  tcgetattr(STDIN_FILENO, &old);
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  const auto ask = [&](const char* prompt) -> std::optional<std::string> {
    std::cerr << prompt << std::flush;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::string s;
    const bool ok = static_cast<bool>(std::getline(std::cin, s));
    // The old mode is restored right after each line, even when getline fails, so the terminal is
    // not left silent.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::cerr << "\n";
    if (!ok) return std::nullopt;
    return s;
  };
  const auto first = ask("New password: ");
  if (!first) return std::nullopt;
  const auto second = ask("Again: ");
  if (!second || *first != *second) {
    std::cerr << "vigil-hub: the two passwords differ\n";
    return std::nullopt;
  }
  return first;
}

// stol skips leading spaces and reads a sign, but used must reach the end of the string, so "12"
// passes and "12x" fails. Text that is not a number, or a value too big for a long, throws and
// gives false.
bool ParseInt(const std::string& s, int min, int max, int& out) {
  try {
    size_t used = 0;
    const long v = std::stol(s, &used);
    if (used != s.size() || v < min || v > max) return false;
    out = static_cast<int>(v);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int Add(AccountStore& store, const std::vector<std::string>& args) {
  if (args.size() < 2) return Fail(std::string("add needs a name\n") + kUsage);
  const std::string& name = args[1];
  if (!ValidText(name)) return Fail("the name must be 1 to 256 characters of UTF-8 text without control characters");
  std::optional<std::string> password;
  // Defaults when an option is absent are member mode 1, paid, and 60 minutes. Options are read in
  // pairs from args[2], and a repeated option keeps its last value.
  int mode = 1, paid = 1, minutes = 60;
  for (size_t i = 2; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Fail(args[i] + " needs a value");
    const std::string& v = args[i + 1];
    if (args[i] == "--password") password = v;
    else if (args[i] == "--member-mode") { if (!ParseInt(v, 1, 2, mode)) return Fail("--member-mode is 1 or 2"); }
    else if (args[i] == "--paid") { if (!ParseInt(v, 0, 1, paid)) return Fail("--paid is 0 or 1"); }
    else if (args[i] == "--minutes") { if (!ParseInt(v, 0, 1000000, minutes)) return Fail("bad --minutes"); }
    else return Fail("unknown option " + args[i] + "\n" + kUsage);
  }
  if (!password || password->empty() || !ValidText(*password)) return Fail("add needs a non-empty --password");
  // Any false from store.Add is reported as a taken name.
  if (!store.Add(name, HashPassword(*password), mode, paid != 0, minutes)) return Fail("the name " + name + " is taken");
  std::cout << "added " << name << " as user " << store.FindByName(name)->userId << "\n";
  return 0;
}

}  // namespace

int RunAccountCommand(const std::string& storeFile, const std::vector<std::string>& args) {
  if (args.empty()) return Fail(std::string("no account command\n") + kUsage);
  try {
    AccountStore store(storeFile);
    const std::string& cmd = args[0];
    if (cmd == "add") return Add(store, args);
    if (cmd == "list") {
      if (args.size() != 1) return Fail(kUsage);
      std::printf("%-8s %-24s %-6s %-6s %-4s %-8s %-8s %s\n", "user", "name", "mode", "online", "paid", "minutes",
                  "disabled", "online-minutes");
      for (const Account& a : store.List())
        std::printf("%-8lld %-24s %-6d %-6d %-4d %-8d %-8d %lld\n", static_cast<long long>(a.userId), a.name.c_str(),
                    a.memberMode, a.online, a.paid, a.minutesPerUse, a.disabled,
                    static_cast<long long>(a.onlineMinutes));
      return 0;
    }
    if (cmd == "bulk-add") {
      int count = 0, ids = 0;
      // bulk-add takes exactly COUNT and IDS, or those two plus --password and a non-empty value;
      // without a password, Populate gets an empty string instead of a hash.
      const bool withPassword = args.size() == 5 && args[3] == "--password" && !args[4].empty();
      if ((args.size() != 3 && !withPassword) || !ParseInt(args[1], 1, 10000000, count) || !ParseInt(args[2], 0, 64, ids))
        return Fail(kUsage);
      store.Populate(count, ids, withPassword ? HashPassword(args[4]) : std::string());
      std::cout << "added " << count << " accounts with " << ids << " NAT IDs each\n";
      return 0;
    }
    if (args.size() != 2) return Fail(kUsage);
    const std::string& name = args[1];
    bool found = false;
    if (cmd == "passwd") {
      // The account is checked before the prompt, so a mistyped name fails without asking for a
      // password.
      if (!store.FindByName(name)) return Fail("no account " + name);
      const std::optional<std::string> password = ReadPassword();
      if (!password || password->empty() || !ValidText(*password)) return Fail("no new password given");
      found = store.SetPasswordHash(name, HashPassword(*password));
    } else if (cmd == "disable" || cmd == "enable") {
      found = store.SetDisabled(name, cmd == "disable");
    } else if (cmd == "remove") {
      found = store.Remove(name);
    } else {
      return Fail("unknown account command " + cmd + "\n" + kUsage);
    }
    // found is false when the store call finds no such name, and every name command reports that
    // the same way.
    if (!found) return Fail("no account " + name);
    std::cout << cmd << " " << name << ": done\n";
    return 0;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace vigil::hub
