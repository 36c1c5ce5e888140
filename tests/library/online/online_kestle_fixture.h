// A test of the online parts against the fake Kestle over loopback: the fake, a session signed in
// to it as its own account, a real library.db, and helpers to add tracks with real files, read
// the fake's log and make it hold files.
#pragma once
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/library/online/worker.h"
#include "apps/desktop/service/session.h"
#include "tests/library/api/library_rows.h"
#include "tests/service/fake_kestle.h"

namespace sonvella::test {

class OnlineKestleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    httplib::Client client("127.0.0.1", port());
    const std::string body = R"({"appVersion":"0.4.74","deviceName":"Test","login":"ada","password":"correct horse","platform":"linux"})";
    httplib::Headers headers{{"X-Sonvella-App-Version", "0.4.74"}};
    const auto answer = client.Post("/api/auth/device", headers, body, "application/json");
    ASSERT_TRUE(answer && answer->status == 200);
    session = Session{kestle.base(), nlohmann::json::parse(answer->body)["token"], "ada@example.com", "ada", true};
    kestle.reset();
    reset_online_lookup();
  }
  int port() const { return std::stoi(kestle.base().substr(kestle.base().rfind(':') + 1)); }

  // A track row whose file holds `content`.
  void add_track(int n, const std::string& album, const std::string& content) {
    const auto path = db.folder.path() / "music" / (std::to_string(100000 + n) + ".flac");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    RowSpec spec;
    spec.id = local_id("loct", n);
    spec.path = path.string();
    spec.album_id = album;
    spec.size = std::to_string(content.size());
    db.insert(spec);
  }
  std::vector<nlohmann::json> requests(const std::string& method, const std::string& path_start) {
    std::vector<nlohmann::json> found;
    for (const auto& entry : kestle.log())
      if (entry["method"] == method && entry["path"].get<std::string>().starts_with(path_start)) found.push_back(entry);
    return found;
  }
  void hold(const std::string& sha256, std::int64_t size, const std::string& track, const std::string& album) {
    httplib::Client client("127.0.0.1", port());
    client.Post("/__control/held",
                nlohmann::json{{"sha256", sha256}, {"size", size}, {"trackId", track}, {"albumId", album}}.dump(),
                "application/json");
  }

  FakeKestle kestle;
  TestApp app;
  LibraryFixture db;
  Session session;
};

}  // namespace sonvella::test
