#include "apps/desktop/service/origin/access.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include "apps/desktop/service/origin/refusal_page.h"
#include "common/text.h"
#include "platform/random.h"

namespace sonvella {
namespace {

std::optional<std::string> header_value(const HeaderList& headers, std::string_view lower_name) {
  for (const auto& [name, value] : headers)
    if (iequals_ascii(name, lower_name)) return value;
  return std::nullopt;
}

// Compares secrets in constant time so that timing tells nothing about them.
bool secret_equals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> cookie_value(const HeaderList& headers, std::string_view cookie) {
  for (const auto& [name, value] : headers) {
    if (!iequals_ascii(name, "cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto semicolon = rest.find(';');
      std::string_view pair = rest.substr(0, semicolon);
      rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      if (pair.starts_with(cookie) && pair.size() > cookie.size() && pair[cookie.size()] == '=')
        return std::string(pair.substr(cookie.size() + 1));
    }
  }
  return std::nullopt;
}

// The value of `token` in a query, or none.
std::optional<std::string> token_in_query(const std::optional<std::string>& query) {
  if (!query) return std::nullopt;
  std::string_view rest = *query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.starts_with("token=")) return std::string(pair.substr(6));
  }
  return std::nullopt;
}

LocalReply refusal(std::uint16_t status, std::string_view text) {
  auto reply = text_reply(status, text);
  reply.headers.emplace_back("Cache-Control", "no-store");
  return reply;
}

// Where the way into the page goes on to: the path asked for, unless a browser would read it as
// another host ("//host/…", "/\\host/…").
std::string page_path(const std::string& path) {
  const bool own = path.starts_with('/') && !path.starts_with("//") && !path.starts_with("/\\");
  return own ? path : std::string("/");
}

// The session cookie lives as long as the run could: a browser that is quit and opened again keeps
// it (a cookie that ended with the browser locked its user out until Sonvella started again), and
// the run's host name, never used again, is all it opens.
constexpr std::string_view session_lifetime = "Max-Age=31536000";

// Our HTTP server percent-decodes header values as it reads them, so a key with "%41" in it
// would arrive as "A" and never match: such keys are drawn again.
std::string fresh_invoke_key() {
  for (;;) {
    auto key = platform::z85_encode(platform::random_bytes(16));
    if (key.find('%') == std::string::npos) return key;
  }
}

}  // namespace

bool is_entry_address(std::string_view text) {
  static constexpr std::string_view scheme = "http://", token = "/?token=";
  if (!text.starts_with(scheme)) return false;
  text.remove_prefix(scheme.size());
  const auto dot = text.find('.');
  const auto colon = text.find(':');
  const auto path = text.find('/');
  if (dot == std::string_view::npos || colon == std::string_view::npos || path == std::string_view::npos ||
      !(dot < colon && colon < path))
    return false;
  unsigned port = 0;
  const std::string_view port_text = text.substr(colon + 1, path - colon - 1);
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  return is_lower_hex(text.substr(0, dot)) && text.substr(dot + 1, colon - dot - 1) == page_host_suffix &&
         error == std::errc() && end == port_text.data() + port_text.size() && port_text.size() <= 5 && port > 0 &&
         port <= 65535 && text.substr(path).starts_with(token) && is_lower_hex(text.substr(path + token.size()));
}

OriginAccess::OriginAccess(std::string_view host_name, unsigned port)
    : host_(fmt::format("{}:{}", host_name, port)),
      origin_("http://" + host_),
      invoke_key_(fresh_invoke_key()),
      run_mark_(platform::random_hex(16)),
      entry_token_(platform::random_hex(24)) {}

std::string OriginAccess::entry_address() const {
  std::lock_guard lock(mutex_);
  return fmt::format("{}/?token={}", origin_, entry_token_);
}

std::string OriginAccess::renew_entry_token() {
  std::lock_guard lock(mutex_);
  entry_token_ = platform::random_hex(24);
  return fmt::format("{}/?token={}", origin_, entry_token_);
}

std::string OriginAccess::spare_entry_address() {
  std::lock_guard lock(mutex_);
  spare_tokens_.push_back(platform::random_hex(24));
  return fmt::format("{}/?token={}", origin_, spare_tokens_.back());
}

void OriginAccess::carry_in_file(std::function<void(const std::string& address)> changed) {
  std::lock_guard lock(mutex_);
  file_changed_ = std::move(changed);
  file_token_ = file_changed_ ? platform::random_hex(24) : std::string();
  if (file_changed_) file_changed_(fmt::format("{}/?token={}", origin_, file_token_));
}

LocalReply OriginAccess::let_in(const std::string& asked, bool from_elsewhere) {
  const std::string path = page_path(asked);
  const std::string session = platform::random_hex(32);
  sessions_.insert(session);
  LocalReply reply{303,
                   {{"Set-Cookie", fmt::format("{}={}; Path=/; {}; HttpOnly; SameSite=Strict", session_cookie_name,
                                               session, session_lifetime)},
                    {"Cache-Control", "no-store"}},
                   {}};
  if (!from_elsewhere) {
    reply.headers.emplace_back("Location", path);
    return reply;
  }
  // Sent here by a page of another site (the private file is one): a redirect would go on as part
  // of that site's navigation, which a SameSite=Strict cookie doesn't go with, and the page would
  // refuse the browser it just let in. A page of our own that goes on by itself is our navigation.
  reply.status = 200;
  reply.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  reply.headers.emplace_back("Content-Security-Policy", "default-src 'none'");
  reply.body = fmt::format(
      "<!doctype html>\n<meta charset=\"utf-8\">\n<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<meta http-equiv=\"refresh\" content=\"0; url={0}\">\n<title>Sonvella</title>\n"
      "<p><a href=\"{0}\">Open Sonvella</a></p>\n",
      html_attribute_text(path));
  return reply;
}

bool OriginAccess::invoke_key_matches(const HeaderList& headers) const {
  const auto key = header_value(headers, invoke_key_header);
  return key && secret_equals(*key, invoke_key_);
}

std::optional<LocalReply> OriginAccess::check(const AccessRequest& request) {
  const bool page = wants_page(request.headers);
  const auto host = header_value(request.headers, "host");
  // A tab or bookmark of an earlier run (every run has a host name of its own), or not ours at all.
  if (!host || *host != host_) return refusal_reply(Refusal::other_run, page);
  if (const auto origin = header_value(request.headers, "origin"); origin && *origin != origin_)
    return refusal(403, "Requests from other pages aren't allowed.");

  std::lock_guard lock(mutex_);
  const auto session = cookie_value(request.headers, session_cookie_name);
  const bool in = session && sessions_.contains(*session);
  const auto token = token_in_query(request.query);
  if (token && request.method == "GET") {
    const bool from_elsewhere = header_value(request.headers, "sec-fetch-site") == "cross-site";
    // A browser that is in already goes on into the page, whatever the token (a used address in
    // its history, the printed address opened again): nothing is spent.
    if (in) return LocalReply{303, {{"Location", page_path(request.path)}, {"Cache-Control", "no-store"}}, {}};
    if (!file_token_.empty() && secret_equals(*token, file_token_)) {
      file_token_ = platform::random_hex(24);
      if (file_changed_) file_changed_(fmt::format("{}/?token={}", origin_, file_token_));
      return let_in(request.path, from_elsewhere);
    }
    if (!entry_token_.empty() && secret_equals(*token, entry_token_)) {
      entry_token_.clear();  // one time only
      return let_in(request.path, from_elsewhere);
    }
    const auto spare =
        std::ranges::find_if(spare_tokens_, [&](const std::string& t) { return secret_equals(*token, t); });
    if (spare != spare_tokens_.end()) {
      spare_tokens_.erase(spare);
      return let_in(request.path, from_elsewhere);
    }
  }
  if (!in) {
    // Marked, so that a page open since an earlier run (whose cookie this run doesn't know) tells
    // its user rather than failing every call without a word.
    auto refused = refusal_reply(token ? Refusal::used_address : Refusal::no_session, page);
    refused.headers.emplace_back("X-Sonvella-Refused", "session");
    return refused;
  }
  return std::nullopt;
}

}  // namespace sonvella
