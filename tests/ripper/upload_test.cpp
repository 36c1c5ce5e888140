// The ripper's upload client: its readers and wording, and the tus upload against the fake Kestle
// (retries without real waits, the token kept to the server).
#include <fstream>

#include <gtest/gtest.h>

#include "apps/ripper/core/upload.h"
#include "tests/service/fake_kestle.h"

namespace sonvella::ripper {
namespace {

using test::FakeKestle;

// A 401 means signed out whatever the body says. Otherwise a non-empty "error" text is shown
// exactly as sent, spaces included. An empty one, or a blank body, gives the general sentence with
// the status. A body without one usable error text, such as HTML, a null error or a repeated key,
// is shown itself with the outer whitespace trimmed.
TEST(CoreUploadWording, UploadErrorMessage) {
  const struct {
    std::uint16_t status;
    std::string body;
    CoreError::Kind kind;
    std::string shown;
  } cases[] = {
      {401, R"({"error":"nope"})", CoreError::Kind::SignedOut, "Signed out. Sign in again."},
      {403, R"({"error":" No room "})", CoreError::Kind::Refused, " No room "},
      {400, R"({"error":"","other":"text"})", CoreError::Kind::Refused, "Sonvella said no (400)"},
      {500, " \n ", CoreError::Kind::Refused, "Sonvella said no (500)"},
      {502, "\n<html>Bad</html>\n", CoreError::Kind::Refused, "<html>Bad</html>"},
      {404, R"( {"error":null} )", CoreError::Kind::Refused, R"({"error":null})"},
      {409, R"({"error":"a","error":"b"})", CoreError::Kind::Refused, R"({"error":"a","error":"b"})"},
  };
  for (const auto& c : cases) {
    const auto error = upload_error_message(c.status, c.body);
    EXPECT_EQ(error.kind, c.kind) << c.body;
    EXPECT_EQ(error.display_text(), c.shown) << c.body;
  }
  EXPECT_EQ(CoreError::unreachable("the upload kept failing").display_text(),
            "Couldn't reach Sonvella: the upload kept failing");
}

TEST(CoreUploadWording, RecordReaders) {
  // A missing "kestle" reads as false, but an explicit null on the next line is refused: the field
  // may be left out, not emptied.
  EXPECT_EQ(read_user(R"({"email":"a@b","username":"a"})").value().kestle, false);
  EXPECT_FALSE(read_user(R"({"email":"a@b","username":"a","kestle":null})"));
  // A record may also come as an array with the fields by position. The last field can be left
  // off, but a fourth element is refused.
  EXPECT_TRUE(read_user(R"(["a@b","a"])"));
  EXPECT_FALSE(read_user(R"(["a@b","a",true,1])"));
  // Unknown keys such as "x" are ignored, so the server can add fields without breaking the
  // reader.
  EXPECT_EQ(read_me(R"({"user":{"email":"a@b","username":"a","kestle":true},"x":1})").value().kestle, true);
  // The status is required. The reason and the track id are optional, and there a null counts as
  // absent.
  EXPECT_FALSE(read_upload_body(R"({"trackId":"t1"})"));
  const auto skipped = read_upload_body(R"({"status":"skipped","trackId":null})");
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->status, "skipped");
  EXPECT_FALSE(skipped->reason);
  EXPECT_FALSE(skipped->track_id);
  // Text after the object spoils the whole reply, as does a repeated key on the next line, rather
  // than the reader taking the part it understands.
  EXPECT_FALSE(read_upload_body(R"({"status":"added"} x)"));
  EXPECT_FALSE(read_upload_body(R"({"status":"added","status":"added"})"));
}

TEST(CoreUploadPaths, RelativeToTheRoot) {
  EXPECT_EQ(core_relative_path("/music/Artist/Album/01 Song.flac", "/music"), "Artist/Album/01 Song.flac");
  // A slash at the end of the root makes no difference to the result.
  EXPECT_EQ(core_relative_path("/music/Artist/01.flac", "/music/"), "Artist/01.flac");
  // A path outside the root comes back whole and unchanged.
  EXPECT_EQ(core_relative_path("/elsewhere/a\\b.flac", "/music"), "/elsewhere/a\\b.flac");  // a Linux name keeps its backslash
}

class CoreUploadTest : public ::testing::Test {
 protected:
  // Signs in to the fake server for a token and writes one small file into a fresh folder, so each
  // test begins with something ready to upload.
  void SetUp() override {
    httplib::Client client("127.0.0.1", port(kestle));
    const std::string body = R"({"appVersion":"0.4.74","deviceName":"Test","login":"ada","password":"correct horse","platform":"linux"})";
    const auto answer = client.Post("/api/auth/device", httplib::Headers{{"X-Sonvella-App-Version", "0.4.74"}}, body,
                                    "application/json");
    // A failed assertion ends the setup at once, before the answer is read; reading the body
    // through an empty result would crash instead.
    ASSERT_TRUE(answer && answer->status == 200);
    token = nlohmann::json::parse(answer->body)["token"];
    // The token is used after this reset and after those inside the tests, so resetting the fake
    // must leave it accepted.
    kestle.reset();
    root = folder.path();
    file = root / "Album" / "01.flac";
    std::filesystem::create_directories(file.parent_path());
    // 4 + 100 = 104 bytes, the number the progress checks expect; it fits in one chunk.
    std::ofstream(file, std::ios::binary) << "fLaC" << std::string(100, 'x');
  }
  // Takes the digits after the last colon, so the address must contain a port.
  static int port(const FakeKestle& fake) { return std::stoi(fake.base().substr(fake.base().rfind(':') + 1)); }
  // The wait function passed in doesn't sleep, with or without a list to fill, so retries run at
  // once. The caller's list must live until the call returns. Progress is added to the fixture's
  // list, which isn't cleared between uploads.
  std::expected<std::vector<UploadOutcome>, CoreError> upload(std::vector<std::chrono::seconds>* waits = nullptr) {
    CoreUploadOptions options{[waits](std::chrono::seconds wait) {
      if (waits) waits->push_back(wait);
    }};
    return core_tus_upload(kestle.base(), token, root, {file}, [this](std::uint64_t n) { progress.push_back(n); }, options);
  }
  std::size_t count(const FakeKestle& fake, const std::string& method) {
    std::size_t n = 0;
    // log() can't be called on a const object, hence the cast; the comparison adds 1 for a match
    // and 0 otherwise.
    for (const auto& entry : const_cast<FakeKestle&>(fake).log()) n += entry["method"] == method;
    return n;
  }

  FakeKestle kestle;
  test::TempFolder folder;
  std::filesystem::path root, file;
  std::string token;
  std::vector<std::uint64_t> progress;
};

TEST_F(CoreUploadTest, ThreeFailedChunksAreRetriedAFourthEndsTheUpload) {
  // The faults are used up one per request, so three actions let the fourth PATCH through, while
  // four actions in the second half leave no try that succeeds.
  kestle.fault({{"method", "PATCH"}, {"prefix", "/api/uploads/"},
                {"actions", {{{"status", 500}}, {{"status", 500}}, {{"status", 500}}}}});
  std::vector<std::chrono::seconds> waits;
  const auto done = upload(&waits);
  ASSERT_TRUE(done) << done.error().display_text();
  ASSERT_EQ(done->size(), 1u);
  EXPECT_EQ((*done)[0].status, "added");
  // The wait grows by two seconds with each failure in a row: 2, 4, 6.
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{std::chrono::seconds(2), std::chrono::seconds(4),
                                                       std::chrono::seconds(6)}));
  // Failed tries report nothing; the single entry comes from the chunk that arrived.
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{104}));
  // After each failure the client asks the server with HEAD how much it holds before it sends
  // again.
  EXPECT_EQ(count(kestle, "HEAD"), 3u);

  // Clears the finished upload, so that the second half sends the same file from the start.
  kestle.reset();
  kestle.fault({{"method", "PATCH"}, {"prefix", "/api/uploads/"},
                {"actions", {{{"status", 500}}, {{"status", 500}}, {{"status", 500}}, {{"status", 500}}}}});
  const auto failed = upload();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display_text(), "Couldn't reach Sonvella: the upload kept failing");
}

TEST_F(CoreUploadTest, ChunksGoOnlyToTheServerItself) {
  FakeKestle other;
  for (const auto& [mode, base] : {std::pair{"other", other.base()}, std::pair{"glued", std::string(".evil.example")}}) {
    httplib::Client client("127.0.0.1", port(kestle));
    // Tells the fake to answer a creation with an upload address that leads elsewhere: once to a
    // second running server, once built with a foreign host suffix. Both must be refused.
    client.Post("/__control/uploads/location", nlohmann::json{{"mode", mode}, {"base", base}}.dump(), "application/json");
    const auto refused = upload();
    ASSERT_FALSE(refused) << mode;
    EXPECT_EQ(refused.error().display_text(), "The server sent the upload somewhere else");
  }
  // The second server saw no request at all, so the token didn't reach it, and the line below
  // shows that no chunk was sent to the first one either.
  EXPECT_TRUE(other.log().empty());
  EXPECT_EQ(count(kestle, "PATCH"), 0u);
}

// A file one byte past a chunk goes as a whole 16 MiB chunk and a 1-byte one at its offset, with
// progress after each; a creation the service refuses as 400 or 415 is the file's "rejected"
// outcome with the service's words, and the next file still goes.
TEST_F(CoreUploadTest, ChunksCrossSixteenMebibytesAndARefusedCreationIsRejected) {
  // 4 + (chunk - 3) = chunk + 1 bytes, the smallest file that needs a second chunk.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "fLaC" << std::string(core_upload_chunk - 3, 'x');
  const auto done = upload();
  ASSERT_TRUE(done) << done.error().display_text();
  ASSERT_EQ(done->size(), 1u);
  EXPECT_EQ((*done)[0].status, "added");
  // Progress is the running total for the file, not the size of each chunk.
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{core_upload_chunk, core_upload_chunk + 1}));
  std::vector<std::pair<std::string, std::string>> chunks;  // upload-offset, body length
  for (const auto& entry : kestle.log())
    if (entry["method"] == "PATCH")
      chunks.emplace_back(FakeKestle::header(entry, "upload-offset").value_or("-"), std::to_string(entry.value("bodyLength", 0)));
  EXPECT_EQ(chunks, (std::vector<std::pair<std::string, std::string>>{{"0", std::to_string(core_upload_chunk)},
                                                                      {std::to_string(core_upload_chunk), "1"}}));

  const auto second = root / "Album" / "02.flac";
  for (const int status : {400, 415}) {
    SCOPED_TRACE(status);
    // Bytes of its own each round: the fake would skip bytes it already holds.
    std::ofstream(second, std::ios::binary | std::ios::trunc) << "fLaC" << std::to_string(status) << std::string(10, 'y');
    kestle.reset();
    // The single action is spent on the first POST, which creates the upload for `file`; the
    // creation for `second` then goes through.
    kestle.fault({{"method", "POST"}, {"prefix", "/api/uploads"},
                  {"actions", {{{"status", status}, {"body", "Not this one"}}}}});
    const auto outcomes = core_tus_upload(kestle.base(), token, root, {file, second}, nullptr, {});
    // The call as a whole succeeds even though one file was refused; the refusal shows just in
    // that file's outcome, and the outcomes keep the order of the files.
    ASSERT_TRUE(outcomes) << outcomes.error().display_text();
    ASSERT_EQ(outcomes->size(), 2u);
    EXPECT_EQ((*outcomes)[0].status, "rejected");
    EXPECT_EQ((*outcomes)[0].reason, "Not this one");
    EXPECT_EQ((*outcomes)[1].status, "added");
  }
}

}  // namespace
}  // namespace sonvella::ripper
