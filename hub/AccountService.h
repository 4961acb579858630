// The account web service ClientServiceSoap as vigil-hub runs it: one SOAP request in, one
// answer or fault out. Only ClientLogin carries a password; a successful login ties the
// account to the caller's address, and the calls that change an account's state (NAT IDs,
// on-line minutes) are accepted only from an address the account logged in from. GetNatID
// is the viewers' call and needs no login. Failed logins are limited per address.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hub/AccountStore.h"
#include "hub/LoginDirectory.h"
#include "hub/Passwords.h"
#include "hub/SoapMessages.h"
#include "hub/SourceLimiter.h"

namespace vigil::hub {

// ClientLogin failure codes, as the station shows them.
enum LoginFailure {
  kNoSuchUser = 1,
  kWrongPassword = 2,
  kPasswordRequired = 3,  // an empty password is never checked
  kDisabled = 4,
  kTooManyFailures = 5,   // this address failed too often lately
};

struct ServiceOptions {
  std::string adsFile;                  // "label|link" a line; empty: no advertisements
  size_t failureTable = 10000;          // addresses whose failed logins are counted
  int failuresAllowed = 10;             // per address within the window
  std::chrono::seconds failureWindow = std::chrono::minutes(10);
  size_t maxAds = 100;
  // GetNatID marks an ID taken until the station frees it: calls per address and 10 s
  // (0: no limit), so one caller cannot take every ID of an account.
  uint32_t getNatIdPerAddress = 30;
};

class AccountService {
 public:
  using LogLine = std::function<void(const std::string&)>;
  // `directory` null: no traversal server in this process, NAT IDs never expire here.
  AccountService(AccountStore& store, const LoginDirectory* directory, ServiceOptions options, LogLine log);

  struct Reply {
    int status = 200;  // 200 answer, 500 fault
    std::string body;
  };
  // One request from `address`; `soapAction` is the header's value (quotes allowed).
  Reply Handle(std::string_view body, std::string_view soapAction, const std::string& address);

 private:
  Reply Dispatch(const SoapRequest& request, const std::string& address);
  std::vector<std::string> Login(const std::string& name, const std::string& password, const std::string& address);
  bool Blocked(const std::string& address);
  void CountFailure(const std::string& address);
  std::vector<std::string> Ads();
  Reply Fault(bool client, const std::string& why, const std::string& address);

  AccountStore& m_store;
  const LoginDirectory* m_directory;
  ServiceOptions m_options;
  LogLine m_log;
  VerifiedLogins m_verified;

  struct Failures {
    int count = 0;
    std::chrono::steady_clock::time_point since;
  };
  std::mutex m_failuresMutex;
  std::map<std::string, Failures> m_failures;
  // Events per address within SourceLimiter's intervals, under one lock.
  bool Allow(SourceLimiter& limiter, const std::string& address);
  std::mutex m_limitMutex;
  SourceLimiter m_logLines{5, 100, 10000};  // fault lines per address and in all, per 10 s
  SourceLimiter m_getNatIds;
};

}  // namespace vigil::hub
