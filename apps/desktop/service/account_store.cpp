/*
 * Joins the account record with its token, looked up under the record's server address. A failed
 * read and an absent token both give none.
 */
#include "apps/desktop/service/account_store.h"

#include "platform/secret_store.h"

namespace sonvella {

std::optional<SignedInAccount> signed_in_account(const App& app, platform::SecretStore& secrets) {
  auto settings = load_settings(app);
  if (!settings.account) return std::nullopt;
  auto token = secrets.read(settings.account->server);
  if (!token || !*token) return std::nullopt;
  return SignedInAccount{std::move(*settings.account), std::move(**token)};
}

}  // namespace sonvella
