#include "apps/desktop/service/session.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include "apps/desktop/core/app.h"
#include "apps/desktop/service/account_store.h"
#include "apps/desktop/service/service_address.h"
#include "apps/desktop/service/service_request.h"
#include "apps/desktop/shell/settings.h"
#include "common/file_failure.h"
#include "common/strict_json.h"
#include "common/text.h"
#include "common/version.h"
#include "platform/secret_store.h"

namespace sonvella {
namespace {

using nlohmann::json;

// The process-wide session cache: not loaded until the first load_session of the run.
struct SessionCache {
  std::mutex mutex;  // the session lock
  bool loaded = false;
  std::optional<Session> session;  // signed in when set
};

struct CredentialStoreChoice {
  platform::SecretStore* store = nullptr;
};

// Managed states are registered once per type; the first caller to ask creates it.
template <class State>
State& app_state(App& app) {
  if (auto state = app.state<State>()) return *state;
  app.manage(std::make_shared<State>());
  return *app.state<State>();
}

void put_session(App& app, std::optional<Session> session) {
  auto& cache = app_state<SessionCache>(app);
  std::lock_guard lock(cache.mutex);
  cache.loaded = true;
  cache.session = std::move(session);
}

// Reads member `index` of a record given as an object (by name) or an array (by position).
const json* field(const json& record, std::size_t index, const char* name) {
  if (record.is_array()) return index < record.size() ? &record[index] : nullptr;
  const auto found = record.find(name);
  return found == record.end() ? nullptr : &*found;
}

std::expected<DeviceUser, std::string> read_device_user(const json& value, const json::json_pointer& at,
                                                        const StrictJson& source) {
  if (!value.is_object() && !value.is_array()) return std::unexpected(std::string("user isn't a record"));
  for (const char* name : {"email", "username", "kestle"})
    if (value.is_object() && source.duplicated(at, name)) return std::unexpected(fmt::format("duplicate field `{}`", name));
  DeviceUser user;
  const json* email = field(value, 0, "email");
  const json* username = field(value, 1, "username");
  if (!email || !email->is_string()) return std::unexpected(std::string("missing field `email`"));
  if (!username || !username->is_string()) return std::unexpected(std::string("missing field `username`"));
  user.email = email->get<std::string>();
  user.username = username->get<std::string>();
  if (const json* kestle = field(value, 2, "kestle")) {
    if (!kestle->is_boolean()) return std::unexpected(std::string("kestle isn't a boolean"));
    user.kestle = kestle->get<bool>();
  }
  return user;
}

std::function<void()>& after_sign_in() {
  static std::function<void()> hook;
  return hook;
}

std::function<void(App&, const Session&)>& before_sign_out() {
  static std::function<void(App&, const Session&)> hook;
  return hook;
}

}  // namespace

void set_after_sign_in(std::function<void()> hook) { after_sign_in() = std::move(hook); }

void set_before_sign_out(std::function<void(App&, const Session&)> hook) { before_sign_out() = std::move(hook); }

void run_before_sign_out(App& app, const Session& session) {
  if (before_sign_out()) before_sign_out()(app, session);
}

platform::SecretStore& credential_store(App& app) {
  const auto& choice = app_state<CredentialStoreChoice>(app);
  return choice.store ? *choice.store : platform::system_secret_store();
}

void use_credential_store(App& app, platform::SecretStore& store) { app_state<CredentialStoreChoice>(app).store = &store; }

std::optional<std::string> credential_get(App& app, std::string_view user) {
  auto secret = credential_store(app).read(user);
  if (!secret || !*secret) return std::nullopt;
  return std::move(**secret);
}

std::expected<void, std::string> credential_set(App& app, std::string_view user, std::string_view secret) {
  return credential_store(app).write(user, secret);
}

void credential_delete(App& app, std::string_view user) { (void)credential_store(app).remove(user); }

std::string computer_name() {
  if (const char* name = std::getenv("COMPUTERNAME"); name && is_valid_utf8(name)) {
    const std::u32string characters = decode_utf8_lossy(name);
    return encode_utf8(std::u32string_view(characters).substr(0, 64));
  }
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] && is_valid_utf8(host)) {
    const std::u32string characters = decode_utf8_lossy(host);
    return encode_utf8(std::u32string_view(characters).substr(0, 64));
  }
  return "Linux PC";
}

std::expected<DeviceSignin, std::string> read_device_signin(std::string_view body) {
  auto parsed = parse_strict_json(body);
  if (!parsed) return std::unexpected(parsed.error());
  const json& value = parsed->value;
  if (!value.is_object() && !value.is_array()) return std::unexpected(std::string("not a record"));
  const json::json_pointer root;
  if (value.is_object() && (parsed->duplicated(root, "token") || parsed->duplicated(root, "user")))
    return std::unexpected(std::string("duplicate field"));
  const json* token = field(value, 0, "token");
  if (!token || !token->is_string()) return std::unexpected(std::string("missing field `token`"));
  const json* user = field(value, 1, "user");
  if (!user) return std::unexpected(std::string("missing field `user`"));
  auto device_user = read_device_user(*user, value.is_array() ? root / 1 : root / "user", *parsed);
  if (!device_user) return std::unexpected(device_user.error());
  return DeviceSignin{token->get<std::string>(), std::move(*device_user)};
}

std::expected<AlbumSummary, std::string> read_album_summary(const json& value, const json::json_pointer& at,
                                                            const StrictJson* source) {
  if (!value.is_object() && !value.is_array()) return std::unexpected(std::string("album isn't a record"));
  for (const char* name : {"id", "name", "artist", "hasArt"})
    if (value.is_object() && source && source->duplicated(at, name))
      return std::unexpected(fmt::format("duplicate field `{}`", name));
  AlbumSummary album;
  const json* id = field(value, 0, "id");
  if (!id || !id->is_string()) return std::unexpected(std::string("missing field `id`"));
  album.id = id->get<std::string>();
  for (auto [index, name, into] : {std::tuple{1, "name", &album.name}, {2, "artist", &album.artist}}) {
    if (const json* text = field(value, index, name)) {
      if (!text->is_string()) return std::unexpected(fmt::format("{} isn't text", name));
      *into = text->get<std::string>();
    }
  }
  if (const json* has_art = field(value, 3, "hasArt")) {
    if (!has_art->is_boolean()) return std::unexpected(std::string("hasArt isn't a boolean"));
    album.has_art = has_art->get<bool>();
  }
  return album;
}

std::expected<AccountInfo, std::string> store_sign_in(App& app, const Session& session) {
  if (auto kept = credential_set(app, session.server, session.token); !kept) return std::unexpected(kept.error());
  AccountInfo account{session.server, session.email, session.username, session.kestle};
  auto written = update_settings(app, [&account](Settings& settings) { settings.account = account; });
  if (!written) return std::unexpected(written.error());
  return account;
}

std::optional<Session> signed_in_account(App& app) {
  auto stored = signed_in_account(app, credential_store(app));
  if (!stored) return std::nullopt;
  auto& account = stored->account;
  return Session{std::move(account.server), std::move(stored->token), std::move(account.email),
                 std::move(account.username), account.kestle};
}

std::optional<Session> load_session(App& app) {
  auto& cache = app_state<SessionCache>(app);
  std::lock_guard lock(cache.mutex);
  if (!cache.loaded) {
    cache.session = signed_in_account(app);
    cache.loaded = true;
  }
  if (!cache.session) return std::nullopt;
  // A session belongs to one server: pointed elsewhere, the program is signed out towards it.
  if (normalize_server_url(cache.session->server) != server_base_url(app)) return std::nullopt;
  return cache.session;
}

void forget_account(App& app, const std::string& server) {
  credential_delete(app, server);
  (void)update_settings(app, [](Settings& settings) { settings.account.reset(); });
}

namespace {

bool same_account(const AccountInfo& stored, const Session& asked) {
  return stored.server == asked.server && stored.username == asked.username;
}

// Replaces the cached session when it holds `asked`'s account (and, with `same_token`, its very
// sign-in); a cache not yet loaded reads the stored account itself later.
void replace_cached_session(App& app, const Session& asked, std::optional<Session> replacement,
                            bool same_token = false) {
  auto& cache = app_state<SessionCache>(app);
  std::lock_guard lock(cache.mutex);
  if (!cache.loaded || !cache.session) return;
  if (cache.session->server != asked.server || cache.session->username != asked.username) return;
  if (same_token && cache.session->token != asked.token) return;
  cache.session = std::move(replacement);
}

}  // namespace

std::expected<std::optional<AccountInfo>, std::string> refresh_sign_in(App& app, const Session& asked,
                                                                       const Session& refreshed) {
  AccountInfo account{refreshed.server, refreshed.email, refreshed.username, refreshed.kestle};
  auto written = update_settings_if(app, [&](Settings& settings) -> std::expected<bool, std::string> {
    if (!settings.account || !same_account(*settings.account, asked)) return false;
    if (auto kept = credential_set(app, refreshed.server, refreshed.token); !kept) return std::unexpected(kept.error());
    settings.account = account;
    return true;
  });
  if (!written) return std::unexpected(written.error());
  if (!*written) return std::nullopt;
  replace_cached_session(app, asked, refreshed);
  return account;
}

void forget_account_if_current(App& app, const Session& asked) {
  auto written = update_settings_if(app, [&](Settings& settings) -> std::expected<bool, std::string> {
    if (!settings.account || !same_account(*settings.account, asked)) return false;
    // The same account signed in again since has a token of its own, which this refusal says nothing about.
    if (credential_get(app, asked.server) != asked.token) return false;
    credential_delete(app, asked.server);
    settings.account.reset();
    return true;
  });
  if (written && *written) replace_cached_session(app, asked, std::nullopt, true);
}

void sign_out_session(App& app) {
  if (auto account = load_settings(app).account) forget_account(app, account->server);
  put_session(app, std::nullopt);
}

LocalReply device_sign_in(App& app, const std::string& server, std::string_view login, std::string_view password) {
  json request_body;  // sorted keys: appVersion, deviceName, login, password, platform
  request_body["appVersion"] = app_version;
  request_body["deviceName"] = computer_name();
  request_body["login"] = login;
  request_body["password"] = password;
  request_body["platform"] = "linux";
  auto answer = server_request(server, "POST", "/api/auth/device", {{"content-type", "application/json"}},
                               request_body.dump(-1, ' ', false, json::error_handler_t::replace), nullptr);
  if (!answer) return error_reply(502, fmt::format("Could not reach Sonvella. {}", answer.error()), "offline");
  if (answer->status != 200 && answer->status != 201) return relay_answer(*answer, server);
  auto signin = read_device_signin(answer->body);
  if (!signin) return error_reply(502, "Unexpected answer from Sonvella", "bad_answer");

  Session session{server, std::move(signin->token), std::move(signin->user.email), std::move(signin->user.username),
                  signin->user.kestle};
  // With the data disk full or read-only it is the settings file that can't be written.
  if (auto kept = store_sign_in(app, session); !kept)
    return error_reply(500,
                       mendable_file_failure(kept.error(), "Couldn't keep the sign-in",
                                             settings_path(app).parent_path().string())
                           .value_or(fmt::format("Couldn't keep the sign-in: {}", kept.error())),
                       "keychain");
  put_session(app, session);
  if (after_sign_in()) after_sign_in()();

  auto me = server_request(server, "GET", "/api/me", {}, {}, &session);
  if (!me || me->status != 200)
    return error_reply(502, "Signed in, but couldn't load the account. Try again.", "bad_answer");
  return status_json_reply(200, std::move(me->body));
}

}  // namespace sonvella
