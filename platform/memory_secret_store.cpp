// The in-memory credential store that tests use in place of the user's keyring.
#include <map>
#include <mutex>

#include "platform/secret_store.h"

namespace sonvella::platform {
namespace {

// Built with `available` false, it fails every call with the same error, which lets a test take
// the path of a missing keyring. The flag is set once, at construction.
class MemorySecretStore final : public SecretStore {
 public:
  explicit MemorySecretStore(bool available) : available_(available) {}

  std::expected<std::optional<std::string>, std::string> read(std::string_view entry) override {
    std::lock_guard lock(mutex_);
    if (!available_) return std::unexpected(unavailable());
    const auto found = secrets_.find(entry);
    // An absent entry is a success holding an empty optional, distinct from the error above.
    if (found == secrets_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(found->second);
  }
  std::expected<void, std::string> write(std::string_view entry, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (!available_) return std::unexpected(unavailable());
    // Overwrites an earlier secret of the same entry, as the keyring store does.
    secrets_.insert_or_assign(std::string(entry), std::string(secret));
    return {};
  }
  std::expected<void, std::string> remove(std::string_view entry) override {
    std::lock_guard lock(mutex_);
    if (!available_) return std::unexpected(unavailable());
    // Nothing to erase still counts as success.
    if (const auto found = secrets_.find(entry); found != secrets_.end()) secrets_.erase(found);
    return {};
  }

 private:
  static std::string unavailable() { return "The keyring isn't available"; }

  std::mutex mutex_;
  bool available_;
  // std::less<> lets find() compare a string_view directly, without building a std::string for
  // each lookup.
  std::map<std::string, std::string, std::less<>> secrets_;
};

}  // namespace

std::unique_ptr<SecretStore> make_memory_secret_store(bool available) {
  return std::make_unique<MemorySecretStore>(available);
}

}  // namespace sonvella::platform
