/*
 * Answers the page's account POSTs by signing the device in or out, and leaves other requests to
 * the caller. Sign-in reads the credentials from the body and goes straight to device_sign_in.
 * Join, sign-up and reset are first sent to the service, and the device is signed in only after a
 * 2xx answer. Sign-out needs the stored session for its steps, so that session goes last.
 */
#include "apps/desktop/service/proxy/account_endpoints.h"

#include <filesystem>

#include "apps/desktop/service/account.h"
#include "apps/desktop/service/media/media_cache.h"
#include "apps/desktop/service/proxy/web_request.h"
#include "apps/desktop/service/service_request.h"
#include "apps/desktop/service/session.h"
#include "common/strict_json.h"
#include "common/text.h"

namespace sonvella {
namespace {

using nlohmann::json;

// False means only a wrong type: {"login":5} makes the body unreadable, while {"login":null}
// counts as no login.
bool optional_text(const json* value, std::optional<std::string>& into) {
  if (!value || value->is_null()) return true;
  if (!value->is_string()) return false;
  into = value->get<std::string>();
  return true;
}

LocalReply unreachable(const std::string& failure) {
  return error_reply(502, "Could not reach Sonvella. " + failure, "offline");
}

// Join, sign-up and reset: the service opens a web session; the program closes it again and signs
// the device in with the new password instead.
LocalReply create_or_restore_account(App& app, const std::string& base, const WebRequest& request) {
  auto answer = server_request(base, "POST", request.path, {{"content-type", "application/json"}}, request.body, nullptr);
  if (!answer) return unreachable(answer.error());
  // A refusal is relayed as the service gave it, and no device sign-in is tried.
  if (answer->status < 200 || answer->status > 299) return relay_answer(*answer, base);

  // Closes the web session with its own cookies, joined as in "a=1; b=2". The outcome is ignored,
  // so a failure here doesn't stop the device sign-in.
  if (const auto cookies = collect_set_cookies(answer->headers); !cookies.empty()) {
    std::string joined;
    for (const auto& cookie : cookies) joined += (joined.empty() ? "" : "; ") + cookie;
    (void)server_request(base, "POST", "/api/auth/signout", {{"cookie", joined}, {"content-type", "application/json"}},
                         "{}", nullptr);
  }
  const auto credentials = parse_credentials(request.body);
  const std::string password = credentials && credentials->password ? *credentials->password : "";
  std::string email;
  // The address comes from the service's answer, the password from the page's body; an answer
  // without text at "/user/email" leaves the address empty.
  if (auto parsed = parse_strict_json(answer->body)) {
    if (auto value = user_email_pointer(parsed->value); value && value->is_string()) email = value->get<std::string>();
  }
  LocalReply signed_in = device_sign_in(app, base, email, password);
  // By now the service has already accepted the request, yet the page gets the failed sign-in's
  // reply.
  if (signed_in.status != 200) return signed_in;
  // Keeps the service's status and body, so a 201 stays 201, but not its headers, and with them
  // not its cookies.
  return status_json_reply(answer->status, std::move(answer->body));
}

// Without a session only the media cache and the local sign-in are cleared, and the reply is still
// 200.
LocalReply sign_out(App& app, const std::string& base) {
  if (const auto session = load_session(app)) {
    // The account's work that runs by itself ends before its token and folders go.
    run_before_sign_out(app, *session);
    (void)server_request(base, "POST", "/api/auth/device/signout", {{"content-type", "application/json"}}, "{}",
                         &*session);
    // With an error code remove_all reports instead of throwing, so a folder that can't be removed
    // doesn't stop the sign-out.
    std::error_code ignored;
    std::filesystem::remove_all(api_cache_dir(app, *session), ignored);
    std::filesystem::remove_all(offline_dir(app, *session), ignored);
  }
  media_cache(app).clear_media_cache();
  sign_out_session(app);
  return status_json_reply(200, R"({"ok":true})");
}

}  // namespace

std::optional<Credentials> parse_credentials(std::string_view body) {
  const auto parsed = parse_strict_json(body);
  if (!parsed || !parsed->duplicates.empty()) return std::nullopt;
  const json& value = parsed->value;
  Credentials credentials;
  // Looks up by position or by name: ["me", null, "pw"] reads like {"login":"me","password":"pw"}.
  // An index past the end is an absent member, so shorter arrays are fine.
  const auto member = [&value](std::size_t index, const char* name) -> const json* {
    if (value.is_array()) return index < value.size() ? &value[index] : nullptr;
    const auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
  };
  if (!value.is_object() && !value.is_array()) return std::nullopt;
  // A fourth element has no meaning here and makes the body unreadable.
  if (value.is_array() && value.size() > 3) return std::nullopt;
  if (!optional_text(member(0, "login"), credentials.login) || !optional_text(member(1, "email"), credentials.email) ||
      !optional_text(member(2, "password"), credentials.password))
    return std::nullopt;
  return credentials;
}

std::vector<std::string> collect_set_cookies(const HeaderList& headers) {
  std::vector<std::string> cookies;
  // "sid=abc; Path=/" gives "sid=abc"; without a ";" find returns npos and substr keeps the whole
  // value.
  for (const auto& [name, value] : headers)
    if (iequals_ascii(name, "set-cookie")) cookies.push_back(value.substr(0, value.find(';')));
  return cookies;
}

std::optional<json> user_email_pointer(const json& value) {
  static const json::json_pointer pointer("/user/email");
  // at() throws when the path is missing, so contains() has to come first.
  if (!value.contains(pointer)) return std::nullopt;
  return value.at(pointer);
}

LocalReply sign_in_from_body(App& app, const std::string& base, std::string_view body) {
  const auto credentials = parse_credentials(body);
  if (!credentials) return error_reply(400, "Enter your email and password", "invalid");
  // The login wins over the email when both are present; with neither, device_sign_in gets empty
  // text.
  const std::string login = credentials->login.value_or(credentials->email.value_or(""));
  return device_sign_in(app, base, login, credentials->password.value_or(""));
}

std::optional<LocalReply> account_endpoint(App& app, const std::string& base, const WebRequest& request) {
  // A GET of the same paths isn't answered here and goes on through the router.
  if (request.method != "POST") return std::nullopt;
  const std::string& path = request.path;
  if (path == "/api/auth/signin") return sign_in_from_body(app, base, request.body);
  if (path == "/api/auth/join" || path == "/api/auth/signup" || path == "/api/auth/reset")
    return create_or_restore_account(app, base, request);
  if (path == "/api/auth/signout") return sign_out(app, base);
  return std::nullopt;
}

}  // namespace sonvella
