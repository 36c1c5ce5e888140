/*
 * Builds the account's JSON for the page; ordered_json keeps the members in the order written
 * here, and nullptr becomes JSON null.
 */
#include "common/account.h"

namespace sonvella {

nlohmann::ordered_json write_account_info(const std::optional<AccountInfo>& account) {
  if (!account) return nullptr;
  return nlohmann::ordered_json{{"server", account->server},
                                {"email", account->email},
                                {"username", account->username},
                                {"kestle", account->kestle}};
}

}  // namespace sonvella
