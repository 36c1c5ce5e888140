// The stored service account: its record in settings.json with its token from the credential store.
#pragma once
#include <optional>
#include <string>

#include "apps/desktop/shell/settings.h"

namespace sonvella {

class App;
namespace platform { class SecretStore; }

struct SignedInAccount {
  AccountInfo account;
  std::string token;  // never logged, never written to a file
};

// The account in settings.json with its token, read from the credential entry named by the
// account's server address; none when no account is stored or its token can't be read. Never fails.
std::optional<SignedInAccount> signed_in_account(const App& app, platform::SecretStore& secrets);

}  // namespace sonvella
