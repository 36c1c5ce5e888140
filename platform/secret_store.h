// The credential store: secrets (sign-in tokens, own-server passwords) kept by name outside any file
// of ours. On Linux it is the Secret Service through libsecret; tests use the in-memory store.
#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sonvella::platform {

// Thread-safe. Never prompts the user: a locked or missing keyring is a failure, not a dialog.
// Secrets are never written to a file or a log by any implementation.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret stored under `entry`, none when there is no such entry; failure: why the store
  // couldn't be asked (no keyring, locked keyring, no session bus).
  virtual std::expected<std::optional<std::string>, std::string> read(std::string_view entry) = 0;
  // Stores or replaces the secret of `entry`.
  virtual std::expected<void, std::string> write(std::string_view entry, std::string_view secret) = 0;
  // Removes `entry`; a missing entry counts as removed.
  virtual std::expected<void, std::string> remove(std::string_view entry) = 0;
};

// What a call fails with when no Secret Service answers on the session bus (or there is no bus).
inline constexpr std::string_view no_keyring_text =
    "there's no keyring to keep it in. Start a Secret Service keyring such as GNOME Keyring or KWallet, then try "
    "again";

// The user's keyring through the Secret Service (default collection, schema
// "com.sonvella.Sonvella.Credential", attribute "entry"). One per process.
SecretStore& system_secret_store();

// A store that keeps secrets in memory only, for tests. `available` false makes every call fail
// as a missing keyring would.
std::unique_ptr<SecretStore> make_memory_secret_store(bool available = true);

}  // namespace sonvella::platform
