// The credential store on the user's keyring, through libsecret. Nothing here may prompt: reads
// skip locked items, and writes go only into the default collection when it is unlocked.
#include <libsecret/secret.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/secret_store.h"

namespace sonvella::platform {
namespace {

// Both the search and the creation of items pass this schema, so its name and its single
// attribute, "entry", decide which stored items are found. Changing either orphans the secrets
// already saved. The null name ends the attribute list.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "com.sonvella.Sonvella.Credential",
      SECRET_SCHEMA_NONE,
      {{"entry", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct GObjectDeleter {
  void operator()(gpointer object) const { if (object) g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct HashTableDeleter {
  void operator()(GHashTable* table) const { if (table) g_hash_table_unref(table); }
};

// Takes ownership of a GError and turns it into its message.
std::string take_error(GError* error, const char* fallback) {
  // The message is copied out before the error that owns it is freed.
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// The table frees its keys and values with g_free, so both go in as fresh copies. A string_view
// needn't end in a null byte, hence g_strndup with the length.
std::unique_ptr<GHashTable, HashTableDeleter> entry_attributes(std::string_view entry) {
  GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(attributes, g_strdup("entry"), g_strndup(entry.data(), entry.size()));
  return std::unique_ptr<GHashTable, HashTableDeleter>(attributes);
}

// Each public method takes the mutex, connects, and then works through synchronous libsecret
// calls, so it blocks its caller until the keyring service answers. No secret is cached here:
// every read asks the service again.
class LibsecretStore final : public SecretStore {
 public:
  // Answers the secret, an empty optional when no item yields one, or an error.
  std::expected<std::optional<std::string>, std::string> read(std::string_view entry) override {
    std::lock_guard lock(mutex_);
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    auto items = search(service->get(), entry, SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
    if (!items) return std::unexpected(items.error());
    std::optional<std::string> secret;
    bool locked = false;
    for (GList* node = *items; node; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      // A locked item doesn't end the search: with a locked match first and an unlocked one
      // second, the second one's secret is returned.
      if (secret_item_get_locked(item)) {
        locked = true;
        continue;
      }
      SecretValue* value = secret_item_get_secret(item);
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      // Copied with its length, so null bytes in a secret survive, and before the unref that may
      // free the bytes.
      secret = std::string(bytes, length);
      secret_value_unref(value);
      break;
    }
    // The list and a reference to each item belong to this method; the break above also lands
    // here, so they are released on both paths.
    g_list_free_full(*items, g_object_unref);
    // Told apart from "no such entry", so that a caller doesn't take a secret it can't see for one
    // that was never stored.
    if (!secret && locked) return std::unexpected(std::string("The keyring is locked"));
    return secret;
  }

  std::expected<void, std::string> write(std::string_view entry, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    GError* error = nullptr;
    // A null result without an error means that no collection has the default alias; the fallback
    // text covers that case.
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (!collection) return std::unexpected(take_error(error, "There is no default keyring"));
    // Unlocking would show a password prompt: refuse instead.
    if (secret_collection_get_locked(collection.get()))
      return std::unexpected(std::string("The keyring is locked"));
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = "Sonvella: " + std::string(entry);
    auto attributes = entry_attributes(entry);
    // REPLACE overwrites an item with the same attributes in this collection, so writing an entry
    // twice doesn't leave two items.
    GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), credential_schema(), attributes.get(),
                                                        label.c_str(), value, SECRET_ITEM_CREATE_REPLACE,
                                                        nullptr, &error));
    // Released before the result is checked, so success and failure both drop it.
    secret_value_unref(value);
    if (!item) return std::unexpected(take_error(error, "The keyring refused the secret"));
    return {};
  }

  // Removing an entry that doesn't exist succeeds: the list is empty, the loop never runs and the
  // outcome keeps its default, success.
  std::expected<void, std::string> remove(std::string_view entry) override {
    std::lock_guard lock(mutex_);
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    auto items = search(service->get(), entry, SECRET_SEARCH_ALL);
    if (!items) return std::unexpected(items.error());
    std::expected<void, std::string> outcome;
    // Goes through all the matches, not just the first, but stops at the first refusal; items
    // deleted before it stay deleted.
    for (GList* node = *items; node && outcome; node = node->next) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &error))
        outcome = std::unexpected(take_error(error, "The keyring refused to remove the secret"));
    }
    g_list_free_full(*items, g_object_unref);
    return outcome;
  }

 private:
  // The service connection, with a session for passing secrets; caller holds mutex_.
  std::expected<GObjectPtr<SecretService>, std::string> connect() {
    GError* error = nullptr;
    // libsecret hands out one shared proxy with a new reference each time, so calling this for
    // every operation doesn't build a new connection, and the returned pointer drops just that
    // reference.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
      // The system's words ("Cannot autolaunch D-Bus without X11 $DISPLAY") name neither what is
      // missing nor what to do: they go to the log, and the user reads ours.
      std::fprintf(stderr, "The Secret Service isn't reachable: %s\n", take_error(error, "no answer").c_str());
      return std::unexpected(std::string(no_keyring_text));
    }
    return GObjectPtr<SecretService>(service);
  }

  // The caller owns the returned list and must free it together with its items. The flags must not
  // include unlocking, which could prompt.
  static std::expected<GList*, std::string> search(SecretService* service, std::string_view entry, int flags) {
    GError* error = nullptr;
    auto attributes = entry_attributes(entry);
    GList* items = secret_service_search_sync(service, credential_schema(), attributes.get(),
                                              static_cast<SecretSearchFlags>(flags), nullptr, &error);
    // The error is tested, not the list: a null GList is simply an empty one, meaning that nothing
    // matched.
    if (error) return std::unexpected(take_error(error, "The keyring couldn't be searched"));
    return items;
  }

  std::mutex mutex_;
};

}  // namespace

// Built on the first call and shared by every caller, so the one mutex orders all of their keyring
// work.
SecretStore& system_secret_store() {
  static LibsecretStore store;
  return store;
}

}  // namespace sonvella::platform
