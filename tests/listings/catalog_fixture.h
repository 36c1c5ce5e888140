// What the track listing and search tests share: the fake service with a catalog the test loads,
// and the page's own sign-in through the real router.
#pragma once
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/proxy/router.h"
#include "apps/desktop/proxy/web_request.h"
#include "tests/service/fake_kestle.h"

namespace sonvella::test {

struct CatalogKestle : FakeKestle {
  // Replaces the online library: {albums: [{id, name, artist, tracks: [...]}, ...]}.
  void catalog(const nlohmann::json& albums) {
    const auto answer =
        control().Post("/__control/catalog", nlohmann::json{{"albums", albums}}.dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 200);
  }
};

// Signs the fake's account "ada" in, as the page's sign-in form does.
inline void sign_in_through_the_router(App& app) {
  const auto reply = proxy_route(app, WebRequest{"POST", "/api/auth/signin", std::nullopt,
                                                 {{"Content-Type", "application/json"}},
                                                 R"({"login":"ada","password":"correct horse"})"});
  ASSERT_EQ(reply.status, 200) << reply.body;
}

}  // namespace sonvella::test
