/*
 * Proves a user name and password against a Jellyfin or Subsonic server, then keeps or forgets the
 * resulting connection. A sign-in command passes its arguments to own_sign_in_blocking, which
 * cleans them and picks the exchange for the kind. The session that comes back is spread over
 * three places: the secret in the credential store, the server in the settings, and both together
 * in the running session. Sign-out clears the same three. Every failure travels up as a sentence
 * for the user.
 */
#include "apps/desktop/service/own/own_sign_in.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/commands/command_table.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/own/own_credentials.h"
#include "apps/desktop/service/own/own_find.h"
#include "apps/desktop/service/service_request.h"
#include "apps/desktop/service/session.h"
#include "common/text.h"
#include "platform/random.h"

namespace sonvella {
namespace {

using nlohmann::json;

std::string can_not_reach(const std::string& failure) { return "Can't reach your server. " + failure; }

// A member that is missing or not text counts as empty text.
std::string text_member(const json& object, const char* name) {
  // The guard lets callers pass a null or discarded value, so a missing parent object also reads
  // as empty text.
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::expected<OwnServerSession, std::string> jellyfin_sign_in(const std::string& server, const std::string& username,
                                                              std::string_view password) {
  // A new id for each sign-in. It has to stay in the returned OwnServer, because signing out sends
  // it again beside the token.
  const std::string device_id = "sonvella-" + platform::random_hex(16);
  const HeaderList headers = {{"accept", "application/json"},
                              {"content-type", "application/json"},
                              {"authorization", media_server_auth_header(device_id, std::nullopt)}};
  json body;  // keys sorted: Pw, Username
  body["Pw"] = password;
  body["Username"] = username;
  const auto answer = server_request(server, "POST", "/Users/AuthenticateByName", headers, body.dump(), nullptr);
  if (!answer) return std::unexpected(can_not_reach(answer.error()));
  // Only 401 blames the credentials. Another status is shown by its number, so a 500 reads "Your
  // server didn't sign you in (500). Try again."
  if (answer->status == 401) return std::unexpected(std::string("Wrong username or password."));
  if (answer->status != 200) return std::unexpected(fmt::format("Your server didn't sign you in ({}). Try again.", answer->status));
  const json parsed = json::parse(answer->body, nullptr, false);
  const std::string didnt = "Your server didn't sign you in. Try again.";
  if (parsed.is_discarded()) return std::unexpected(didnt);
  const std::string token = text_member(parsed, "AccessToken");
  // value() throws on anything but an object, hence the check first; a missing "User" becomes null
  // and then an empty id.
  const json user = parsed.is_object() ? parsed.value("User", json()) : json();
  const std::string user_id = text_member(user, "Id");
  // A 200 isn't enough: without both the token and the user id there is no usable session.
  if (token.empty() || user_id.empty()) return std::unexpected(didnt);
  std::string name = text_member(user, "Name");
  // The server's own spelling of the name is preferred; the typed one only fills in.
  if (name.empty()) name = username;
  return OwnServerSession{OwnServer{OwnServerKind::jellyfin, server, name, user_id, device_id}, token};
}

std::expected<OwnServerSession, std::string> subsonic_sign_in(const std::string& server, const std::string& username,
                                                              std::string_view password) {
  const std::string path = fmt::format("/rest/ping.view?v={}&c={}&f=json", subsonic_protocol_version, subsonic_client_name);
  // A fresh salt for this request. The pairs u, t and s go in front, giving
  // "/rest/ping.view?u=…&t=…&s=…&v=1.16.1&c=sonvella&f=json"; the password itself isn't in the
  // target.
  const std::string target = own_target_url(OwnServerKind::subsonic, path, username, password, random_salt());
  const auto answer = server_request(server, "GET", target, json_accept_headers(), {}, nullptr);
  // The target holds the user name, token and salt, and a failure text may quote it, so the text
  // is scrubbed before it becomes the user's sentence.
  if (!answer) return std::unexpected(can_not_reach(scrub_failure_text(answer.error(), target, password)));
  const json parsed = json::parse(answer->body, nullptr, false);
  if (parsed.is_discarded())
    return std::unexpected(std::string("No Navidrome, Jellyfin or other Subsonic server at that address."));
  const json reply = parsed.is_object() ? parsed.value("subsonic-response", json()) : json();
  // The verdict is the body's "status", not the HTTP status. The password itself becomes the
  // session's secret, since a token for another salt can only be computed from it; the user and
  // device ids stay empty.
  if (reply.is_object() && reply.value("status", json()) == "ok")
    return OwnServerSession{OwnServer{OwnServerKind::subsonic, server, username, "", ""}, std::string(password)};
  // Each missing layer turns into null, so an answer without a proper error falls through to the
  // general sentence at the end.
  const json error = reply.is_object() ? reply.value("error", json()) : json();
  const json code = error.is_object() ? error.value("code", json()) : json();
  // A code sent as text, such as "40", is skipped here and the server's message is used instead.
  if (code.is_number_integer()) {
    if (code == 40) return std::unexpected(std::string("Wrong username or password."));
    if (code == 41) return std::unexpected(std::string("This server does not accept token sign-in for this account."));
    if (code == 50) return std::unexpected(std::string("Your account on this server is not allowed to do that."));
  }
  const std::string message(trim_unicode_space(text_member(error, "message")));
  // Adds the full stop only where it is lacking: "Account locked" and "Account locked." both end
  // with one.
  if (!message.empty()) return std::unexpected("The server said: " + message + (message.ends_with('.') ? "" : "."));
  return std::unexpected(std::string("The server refused that."));
}

std::expected<OwnServerKind, std::string> read_kind(const CommandCall& call) {
  auto kind = read_command_arg<std::string>(call, "kind");
  if (!kind) return std::unexpected(kind.error());
  if (*kind == "subsonic") return OwnServerKind::subsonic;
  if (*kind == "jellyfin") return OwnServerKind::jellyfin;
  return std::unexpected(invalid_args_text(call, "kind", "expected \"subsonic\" or \"jellyfin\""));
}

// All arguments are read before anything happens, and nothing is stored until the server has
// accepted the credentials. The secret goes in before the settings name the server, so a failing
// credential store leaves the settings as they were.
CommandResult own_sign_in(App& app, const CommandCall& call) {
  const auto kind = read_kind(call);
  if (!kind) return std::unexpected(kind.error());
  auto server = read_command_arg<std::string>(call, "server");
  if (!server) return std::unexpected(server.error());
  auto username = read_command_arg<std::string>(call, "username");
  if (!username) return std::unexpected(username.error());
  auto password = read_command_arg<std::string>(call, "password");
  if (!password) return std::unexpected(password.error());
  // An own server can't be connected while an account of the service is signed in.
  if (signed_in_account(app)) return std::unexpected(std::string("Sign out first"));

  // Task commands already run on the blocking pool, so the exchange runs right here.
  auto signed_in = own_sign_in_blocking(*kind, *server, *username, *password);
  if (!signed_in) return std::unexpected(signed_in.error());
  const std::string entry = own_credential_entry(signed_in->server);
  if (auto stored = credential_set(app, entry, signed_in->secret); !stored)
    return std::unexpected("Couldn't keep the sign-in: " + stored.error());
  // Must be read before set_own_server overwrites it. Its entry is compared with the new one
  // below, so signing in again under the same entry doesn't delete the secret just stored.
  const auto earlier = read_desktop_settings(app).own;
  if (auto written = set_own_server(app, signed_in->server); !written) return std::unexpected(written.error());
  // The earlier connection is replaced, so its secret has no use left: keep none behind.
  if (earlier && own_credential_entry(*earlier) != entry) credential_delete(app, own_credential_entry(*earlier));
  // Copied because the session is moved away on the next line and the answer still needs the
  // server.
  const OwnServer own = signed_in->server;
  replace_own_server_session(app, std::move(*signed_in));
  return write_own_server(own);
}

// Works from the running session if there is one, else from the settings, so a stored connection
// can be forgotten without being open. With neither it still succeeds.
CommandResult own_sign_out(App& app, const CommandCall& call) {
  const auto remote = read_command_arg<bool>(call, "remote");
  if (!remote) return std::unexpected(remote.error());
  if (const auto connection = own_server_session(app)) {
    const OwnServer& own = connection->server;
    // Only Jellyfin has a sign-in to end on the server; Subsonic requests carry their own proof.
    // The token is needed here, so this comes before the running session is dropped.
    if (*remote && own.kind == OwnServerKind::jellyfin) own_sign_out_blocking(own.server, own.device_id, connection->secret);
    credential_delete(app, own_credential_entry(own));
  } else if (const auto stored = read_desktop_settings(app).own) {
    credential_delete(app, own_credential_entry(*stored));
  }
  if (auto written = set_own_server(app, std::nullopt); !written) return std::unexpected(written.error());
  replace_own_server_session(app, std::nullopt);
  return {};
}

CommandResult own_find(App&, const CommandCall& call) {
  auto server = read_command_arg<std::string>(call, "server");
  if (!server) return std::unexpected(server.error());
  auto found = own_find_probe(*server);
  if (!found) return std::unexpected(found.error());
  nlohmann::ordered_json answer;
  answer["kind"] = found->kind;
  answer["server"] = found->server;
  return answer;
}

}  // namespace

std::string trim_server_address(std::string_view address) {
  address = trim_unicode_space(address);
  while (address.ends_with('/')) address.remove_suffix(1);
  return std::string(address);
}

std::expected<OwnServerSession, std::string> own_sign_in_blocking(OwnServerKind kind, std::string_view server,
                                                                  std::string_view username,
                                                                  std::string_view password) {
  const std::string address = trim_server_address(server);
  const std::string name(trim_unicode_space(username));
  // Checked after trimming, so a name of blanks is refused without a request. The password is
  // passed on untouched, since blanks may belong to it.
  if (name.empty()) return std::unexpected(std::string("Enter your username."));
  return kind == OwnServerKind::jellyfin ? jellyfin_sign_in(address, name, password)
                                         : subsonic_sign_in(address, name, password);
}

// The authorization value names both the device and the token to end. The result is discarded, so
// an unreachable server can't hold up the local sign-out.
void own_sign_out_blocking(const std::string& server, const std::string& device_id, const std::string& token) {
  (void)server_request(server, "POST", "/Sessions/Logout",
                       {{"authorization", media_server_auth_header(device_id, token)}}, std::string(), nullptr);
}

// The task form matters: all three handlers can block on the network.
void add_own_commands(CommandTable& table) {
  table.add({"own_find", CommandForm::task, own_find});
  table.add({"own_sign_in", CommandForm::task, own_sign_in});
  table.add({"own_sign_out", CommandForm::task, own_sign_out});
}

}  // namespace sonvella
