// The device's sign-in to the service: the process-wide session every caller of the service asks
// for, keeping a new sign-in (token in the credential store, the account in settings.json), the
// local sign-out, and the device sign-in exchange itself.
#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/desktop/service/local_reply.h"
#include "apps/desktop/shell/settings.h"
#include "common/account.h"

namespace sonvella {

class App;
struct StrictJson;
namespace platform { class SecretStore; }

// The service's answer to the device sign-in.
struct DeviceUser {
  std::string email;
  std::string username;
  bool kestle = false;
};
struct DeviceSignin {
  std::string token;
  DeviceUser user;
};

// The album part of the service's album answer, as an offline save reads it.
struct AlbumSummary {
  std::string id;
  std::string name;
  std::string artist;
  bool has_art = false;
};

// The credential store the program keeps tokens in: the one given with use_credential_store, else
// the user's keyring. Any thread.
platform::SecretStore& credential_store(App& app);
// Makes `store` the app's credential store (tests give an in-memory one); call before any sign-in.
void use_credential_store(App& app, platform::SecretStore& store);

// The entry's secret, none when absent or on any error.
std::optional<std::string> credential_get(App& app, std::string_view user);
// Failure: the store's description of the error.
std::expected<void, std::string> credential_set(App& app, std::string_view user, std::string_view secret);
// Every failure, an absent entry included, is ignored.
void credential_delete(App& app, std::string_view user);

// The device's name as the service sees it: COMPUTERNAME when set (its first 64 characters), else
// the host name, else "Linux PC".
std::string computer_name();

// Reads the device sign-in answer: an object (unknown keys skipped) or an array in field order; a key
// twice, a missing `token` or `user`, or trailing text fails with the reason.
std::expected<DeviceSignin, std::string> read_device_signin(std::string_view body);
// Reads the `album` member of an album answer by the same rules: `id` required, `name` and `artist`
// empty and `hasArt` false when absent. `source` (may be null) tells which keys were given twice.
std::expected<AlbumSummary, std::string> read_album_summary(
    const nlohmann::json& value, const nlohmann::json::json_pointer& at = nlohmann::json::json_pointer(),
    const StrictJson* source = nullptr);

// Keeps a new sign-in: the token in the credential store under the server's address, the account in
// settings.json (token never). Failure: the store's or the file's text.
std::expected<AccountInfo, std::string> store_sign_in(App& app, const Session& session);
// The stored sign-in, or none when no account or no token is stored. Never fails.
std::optional<Session> signed_in_account(App& app);

// The current session, or none when signed out or when the session's server isn't the service
// address now in effect. Takes the session lock for its whole run (the first call of a run reads
// settings.json and the credential store). Never fails.
std::optional<Session> load_session(App& app);
// Forgets the stored sign-in and marks the session signed out; sends nothing. Never fails.
void sign_out_session(App& app);
// Deletes the token entry of `server` and clears the stored account; ignores every failure.
void forget_account(App& app, const std::string& server);

// What runs after every sign-in that was kept (on the signing-in thread, no lock held): the
// wiring wakes the work that waited for an account, such as uploads a 401 left waiting. Set once
// at start-up, before any sign-in.
void set_after_sign_in(std::function<void()> hook);
// What runs when the user signs `session` out, before the service forgets the device and the
// account's folders go (on the request's thread, no lock held): the wiring stops the account's
// offline saves there. Set once at start-up.
void set_before_sign_out(std::function<void(App&, const Session&)> hook);
// Runs the hook set with set_before_sign_out, if any.
void run_before_sign_out(App& app, const Session& session);
// Keeps a refreshed sign-in of `asked` (as signed_in_account gave it) only while the stored account
// is still that one (same server and username): under the settings lock the token is written again
// and the account replaced; a session cache holding that account takes the refreshed one. Answers
// the account kept, or none when another account (or none) is stored by now, which stays as it is.
// Failure: the credential store's or the file's text.
std::expected<std::optional<AccountInfo>, std::string> refresh_sign_in(App& app, const Session& asked,
                                                                       const Session& refreshed);
// Forgets `asked` (its token entry and the stored account) only while it is still the stored
// sign-in (same server, username and token), and signs its session out of the cache; anything
// else, another account or a later sign-in of the same one, is left alone. Never fails.
void forget_account_if_current(App& app, const Session& asked);

// Signs the device in at `server` and answers the page: 200 with the "/api/me" body when signed
// in; else the service's refusal relayed, or 502 offline / bad_answer, or 500 keychain. Blocks on
// the network; takes the session lock only to replace the cache.
LocalReply device_sign_in(App& app, const std::string& server, std::string_view login, std::string_view password);

}  // namespace sonvella
