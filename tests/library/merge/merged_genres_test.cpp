// The merged genre list through the real router with a real library.db, against the fake service
// whose genre answer each case scripts: one entry per genre whatever its letter case, the service's
// counts and names first, local albums added by place, and the lower-cased name order.
#include <gtest/gtest.h>

#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/proxy/router.h"
#include "apps/desktop/service/proxy/web_request.h"
#include "tests/library/api/library_rows.h"
#include "tests/library/merge/catalog_fixture.h"

namespace sonvella::test {
namespace {

using nlohmann::json;
using Genres = std::vector<std::pair<std::string, std::uint64_t>>;

// Local albums, one track each, in this order: the first album that carries a genre gives the name
// shown when the service doesn't list it. Album 5 is wholly online.
constexpr const char* local_genres[] = {"'rock '", "'ROCK'", "'Jazz'", "'jazz'", "'Rock'", "'   '", "NULL"};

class MergedGenresTest : public ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    int n = 0;
    for (const char* genre : local_genres) {
      ++n;
      RowSpec row = local_track_row(n);
      row.album_id = local_id("loca", n);
      row.album = "Album " + std::to_string(n);
      row.genre = genre;
      db.insert(row);
    }
  }
  // Signed in, with local album 5 wholly online.
  void sign_in() {
    ListingTest::sign_in();
    link(local_id("loct", 5), "st5", "sa5");
  }
  // The genre list for `query` while the service answers `answer` (once) to its genre request.
  LocalReply listing(const std::string& query, const json& answer) {
    clear_server_json_cache();
    fake.reset();
    fake.fault({{"path", "/api/library/genres"}, {"actions", {{{"status", 200}, {"body", answer.dump()}}}}});
    return proxy_route(*service.app, WebRequest{"GET", "/api/library/genres",
                                                query.empty() ? std::nullopt : std::optional(query), {}, {}});
  }
  std::vector<json> service_requests() {
    std::vector<json> found;
    for (const auto& entry : fake.log())
      if (entry["path"] == "/api/library/genres") found.push_back(entry);
    return found;
  }
};

Genres genres_of(const LocalReply& reply) {
  Genres out;
  const json answer = json::parse(reply.body);
  for (const auto& entry : answer.at("genres")) {
    EXPECT_EQ(entry.dump().substr(0, 13), R"({"albumCount")") << "keys in sorted order";
    out.emplace_back(entry.at("name").get<std::string>(), entry.at("albumCount").get<std::uint64_t>());
  }
  return out;
}

TEST_F(MergedGenresTest, PlacesDecideWhoseGenresAreCounted) {
  sign_in();
  const json service_genres = {
      {"genres",
       {{{"name", "Rock"}, {"albumCount", 10}}, {{"name", "Pop"}, {"albumCount", 3}}, {{"name", "pop"}, {"albumCount", 4}},
        {{"name", "Blues"}, {"albumCount", "7"}}, {{"name", "Metal"}, {"albumCount", -2}},
        {{"name", "ambient"}, {"albumCount", 1}}, "not an entry"}}};
  const Genres service_only = {{"ambient", 1}, {"Blues", 0}, {"Metal", 0}, {"pop", 4}, {"Rock", 10}};
  const Genres local_only = {{"Jazz", 2}, {"rock", 3}};
  struct Case {
    const char* query;
    Genres expected;
    bool service_asked;
  };
  const Case cases[] = {
      // The wholly online Rock album is in the service's 10; "rock " and "ROCK" add to them.
      {"", {{"ambient", 1}, {"Blues", 0}, {"Jazz", 2}, {"Metal", 0}, {"pop", 4}, {"Rock", 12}}, true},
      {"place=kestle&genre=jazz", service_only, true},
      {"from=household", service_only, true},
      {"place=computer", local_only, false},
      {"place=kestle&from=computer", local_only, false},
      {"place=computer&from=household", {}, false},
  };
  for (const auto& c : cases) {
    const auto reply = listing(c.query, service_genres);
    ASSERT_EQ(reply.status, 200) << c.query << ": " << reply.body;
    EXPECT_EQ(genres_of(reply), c.expected) << c.query;
    EXPECT_EQ(service_requests().size(), c.service_asked ? 1u : 0u) << c.query;
  }
  // The service never sees the place filter; every other key reaches it.
  listing("place=kestle&genre=jazz", service_genres);
  ASSERT_EQ(service_requests().size(), 1u);
  EXPECT_EQ(service_requests()[0]["query"], "genre=jazz");
}

TEST_F(MergedGenresTest, AnAnswerWithoutGenresLeavesTheLocalCountsAndCountsNeverWrap) {
  sign_in();
  EXPECT_EQ(genres_of(listing("", json{{"genres", json::object()}})), (Genres{{"Jazz", 2}, {"rock", 2}}));
  EXPECT_EQ(genres_of(listing("", json::array())), (Genres{{"Jazz", 2}, {"rock", 2}}));
  const json huge = {{"genres", {{{"name", "Rock"}, {"albumCount", UINT64_MAX}}}}};
  EXPECT_EQ(genres_of(listing("", huge)), (Genres{{"Jazz", 2}, {"Rock", UINT64_MAX}}));
}

TEST_F(MergedGenresTest, TheFakeServiceListsTheCatalogsGenresInTheProgramsOrder) {
  sign_in();
  json albums = json::array();
  const char* genres[] = {"Rock", "ambient", "Écoute", "Zydeco", "rock", "Blues"};
  int n = 0;
  for (const char* genre : genres)
    albums.push_back({{"id", "g" + std::to_string(++n)}, {"name", genre}, {"artist", "A"}, {"hasArt", false}, {"genre", genre}});
  const auto loaded = httplib::Client(fake.base()).Post("/__control/catalog", json{{"albums", albums}}.dump(), "application/json");
  ASSERT_TRUE(loaded && loaded->status == 200);
  clear_server_json_cache();
  const auto reply = proxy_route(*service.app, WebRequest{"GET", "/api/library/genres", std::string("place=kestle"), {}, {}});
  // "Rock" and "rock" are two entries at the service, one here (the later one's name and count);
  // the accented letter sorts after every plain one.
  EXPECT_EQ(genres_of(reply), (Genres{{"ambient", 1}, {"Blues", 1}, {"rock", 1}, {"Zydeco", 1}, {"Écoute", 1}}));
}

TEST_F(MergedGenresTest, SignedOutTheRequestGoesToTheService) {
  const auto reply = listing("", json{{"genres", json::array()}});
  EXPECT_EQ(service_requests().size(), 1u);
  EXPECT_FALSE(FakeKestle::header(service_requests()[0], "authorization"));
  EXPECT_EQ(reply.body.find("Jazz"), std::string::npos);
}

}  // namespace
}  // namespace sonvella::test
