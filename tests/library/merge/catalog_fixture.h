// What the listing tests share: the fake service with a catalog the test loads, an application
// over a real library.db signed in through the real router, the links between local and online
// tracks, and the (id, place) pairs the listings are checked by.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/service/account.h"
#include "tests/library/api/library_rows.h"
#include "tests/library/api/local_api_app.h"
#include "tests/service/fake_kestle.h"
#include "tests/service/router_requests.h"

namespace sonvella::test {

struct CatalogKestle : FakeKestle {
  // Replaces the online library: {albums: [{id, name, artist, tracks: [...]}, ...]}.
  void catalog(const nlohmann::json& albums) {
    const auto answer =
        control().Post("/__control/catalog", nlohmann::json{{"albums", albums}}.dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 200);
  }
  // The service's own answer to a GET, asked as the program would with the first device token.
  nlohmann::json service_answer(const std::string& path) {
    const auto answer = control().Get(path, {{"X-Sonvella-App-Version", "1"}, {"Authorization", "Bearer " + token()}});
    EXPECT_TRUE(answer && answer->status == 200) << path;
    return nlohmann::json::parse(answer->body);
  }
  std::string token() { return tokens().at(0).at("token"); }
};

// The n-th local track's row: id "loct…n" at "/music/n.flac", other columns as RowSpec has them.
inline RowSpec local_track_row(int n) {
  RowSpec row;
  row.id = local_id("loct", n);
  row.path = "/music/" + std::to_string(n) + ".flac";
  return row;
}

// (id or name, place) of listed records, in order.
using Listed = std::vector<std::pair<std::string, std::string>>;

inline Listed listed_places(const nlohmann::json& records, const char* key = "id") {
  Listed out;
  for (const auto& record : records)
    out.emplace_back(record.at(key).get<std::string>(), record.at("place").get<std::string>());
  return out;
}

// The fake service, and an application using it that manages a real library.db. Members are made
// in order: the fake first, so the application starts with the fake's address.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_server_json_cache();
    service.app->manage(db.library);
  }

  void sign_in() { sign_in_through_the_router(*service.app); }
  // The signed-in session; a test that asks before signing in fails here.
  Session session() { return load_session(*service.app).value(); }

  // Records that the local track `local` (an id) went online as `online` of the online album `album`.
  void link(const std::string& local, const std::string& online, const std::string& album) {
    db.exec("INSERT INTO links VALUES (" + sql_text(account_key(session())) + ", " + sql_text(local) + ", " +
            sql_text(online) + ", " + sql_text(album) + ", 'h', 'upload', 0)");
  }

  CatalogKestle fake;
  ScopedEnv server{"SONVELLA_SERVER", fake.base().c_str()};
  LocalApiApp service;
  LibraryFixture db;
};

}  // namespace sonvella::test
