// The service account a device signs in with, as both programs see it: the record settings.json
// keeps (its token lives in the credential store), the signed-in session handed to callers of the
// service, and the account as the page reads it.
#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace sonvella {

// The signed-in service account as settings.json keeps it; its token is in the credential store.
struct AccountInfo {
  std::string server;
  std::string email;
  std::string username;
  bool kestle = false;
  bool operator==(const AccountInfo&) const = default;
};

// The signed-in session handed to callers of the service; in memory only, never serialised.
struct Session {
  std::string server;  // as stored in the account, not necessarily normalised
  std::string token;   // never logged, never written to a file
  std::string email;
  std::string username;
  bool kestle = false;
  bool operator==(const Session&) const = default;
};

// The account for the page: compact {"server","email","username","kestle"} in that order, or null.
nlohmann::ordered_json write_account_info(const std::optional<AccountInfo>& account);

}  // namespace sonvella
