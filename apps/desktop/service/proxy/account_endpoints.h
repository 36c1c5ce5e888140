// The account endpoints the router answers itself: the page's sign-in, join, sign-up and reset
// become the device's sign-in, and its sign-out the device's sign-out with the account's stored
// answers and offline index removed. The page never holds a token or a cookie.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/service/local_reply.h"

namespace sonvella {

class App;
struct WebRequest;

// The sign-in and account-creation body as far as it is read; absent and null are the same.
struct Credentials {
  std::optional<std::string> login;
  std::optional<std::string> email;
  std::optional<std::string> password;
};

// One JSON object (or array in the order login, email, password); none when unreadable: not
// JSON, text after it, a member twice or of the wrong type.
std::optional<Credentials> parse_credentials(std::string_view body);
// The name=value part of each "set-cookie" header (any case), in order.
std::vector<std::string> collect_set_cookies(const HeaderList& headers);
// The value at "/user/email", or none.
std::optional<nlohmann::json> user_email_pointer(const nlohmann::json& value);

// POST /api/auth/signin: 400 invalid for an unreadable body, else the device sign-in's reply.
LocalReply sign_in_from_body(App& app, const std::string& base, std::string_view body);

// The reply when the request is a POST of exactly "/api/auth/signin", "/join", "/signup", "/reset"
// or "/signout"; none for every other request. Blocks on the network; runs on the request's thread.
std::optional<LocalReply> account_endpoint(App& app, const std::string& base, const WebRequest& request);

}  // namespace sonvella
