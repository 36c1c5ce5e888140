// Requests to the real router as the page sends them, for the tests that drive it: a request from
// a path with its query, a reply's header by name, and the page's sign-in as the fake's account.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "apps/desktop/core/app.h"
#include "apps/desktop/service/proxy/router.h"
#include "apps/desktop/service/proxy/web_request.h"
#include "common/text.h"

namespace sonvella::test {

// A request for `path_with_query`, split at its first "?" as the origin splits it.
inline WebRequest make_request(std::string method, std::string path_with_query, HeaderList headers = {},
                               std::string body = {}) {
  WebRequest request{std::move(method), std::move(path_with_query), std::nullopt, std::move(headers), std::move(body)};
  if (const auto at = request.path.find('?'); at != std::string::npos) {
    request.query = request.path.substr(at + 1);
    request.path.resize(at);
  }
  return request;
}

// A reply's header by name in any case; none when absent.
inline std::optional<std::string> header_of(const LocalReply& reply, std::string_view name) {
  for (const auto& [key, value] : reply.headers)
    if (iequals_ascii(key, name)) return value;
  return std::nullopt;
}

// The page's sign-in form's body for the fake service's own account.
inline constexpr const char* fake_account_sign_in = R"({"login":"ada","password":"correct horse"})";

// Signs the fake's account "ada" in, as the page's sign-in form does.
inline void sign_in_through_the_router(App& app) {
  const auto reply = proxy_route(
      app, WebRequest{"POST", "/api/auth/signin", std::nullopt, {{"Content-Type", "application/json"}}, fake_account_sign_in});
  ASSERT_EQ(reply.status, 200) << reply.body;
}

}  // namespace sonvella::test
