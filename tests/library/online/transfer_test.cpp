// The resumable transfer against the fake Kestle over loopback, on a real library.db and real
// files: chunk boundaries, the odd answers a chunk may get, and when a stored upload is resumed.
#include <gtest/gtest.h>

#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/online/lookup.h"
#include "apps/desktop/library/online/queue.h"
#include "apps/desktop/library/online/transfer.h"
#include "apps/desktop/service/account.h"
#include "tests/library/online/online_kestle_fixture.h"

namespace sonvella::test {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// Bytes the fake takes for music.
std::string audio_bytes(std::size_t size) {
  std::string bytes(size, '\x5a');
  std::memcpy(bytes.data(), "fLaC", std::min<std::size_t>(size, 4));
  return bytes;
}

class TransferTest : public OnlineKestleTest {
 protected:
  // A queued track whose file holds `content`, with the upload path and hash its row keeps.
  WaitingUpload queue_file(int n, const std::string& content, std::optional<std::string> upload_url = std::nullopt,
                           std::optional<std::string> upload_sha256 = std::nullopt) {
    add_track(n, local_id("loca", 1), content);
    const auto id = local_id("loct", n);
    auto hold = db.library->conn.lock();
    auto insert = hold->prepare(
        "INSERT INTO outbox (account, track_id, state, convert, upload_url, upload_sha256, added_at) "
        "VALUES (?1, ?2, 'waiting', 'keep', ?3, ?4, 1)");
    insert->bind(1, account_key(session)).bind(2, id).bind(3, upload_url).bind(4, upload_sha256);
    EXPECT_TRUE(insert->run());
    auto rows = query_tracks(hold.db(), "WHERE id = ?1", {id});
    return *waiting_upload_row(hold.db(), session, std::move(rows.at(0)));
  }
  std::string sha256_of(const WaitingUpload& item) { return *file_sha256(*db.library, item.track.path); }
  SendOutcome send(const WaitingUpload& item) {
    return send_file(*db.library, session, kestle.base(), item, sha256_of(item), "Music/a.flac");
  }
  // A fresh upload on the fake for `size` bytes; its path.
  std::string created(const WaitingUpload& item) {
    auto made = create_upload(*db.library, session, kestle.base(), item.track.id, "Music/a.flac",
                              static_cast<std::uint64_t>(item.track.size), "keep", sha256_of(item));
    return std::get<std::string>(made);
  }
  // Each logged chunk as (path, upload-offset, body length).
  std::vector<std::tuple<std::string, std::string, std::uint64_t>> chunks() {
    std::vector<std::tuple<std::string, std::string, std::uint64_t>> out;
    for (const auto& entry : requests("PATCH", "/api/uploads/"))
      out.emplace_back(entry["path"], FakeKestle::header(entry, "upload-offset").value_or("-"), entry["bodyLength"]);
    return out;
  }
  std::optional<std::string> stored_upload_url(const WaitingUpload& item) {
    auto hold = db.library->conn.lock();
    auto statement = hold->prepare("SELECT upload_url FROM outbox WHERE track_id = ?1");
    statement->bind(1, item.track.id);
    EXPECT_TRUE(statement->step().value_or(false));
    return statement->is_null(0) ? std::nullopt : std::optional(statement->text(0));
  }
};

std::string status_of(const SendOutcome& outcome) {
  const auto* answer = std::get_if<nlohmann::json>(&outcome);
  return answer ? answer->value("status", "?") : "no answer";
}

TEST_F(TransferTest, ChunksEndExactlyAtEightMebibytes) {
  const struct {
    std::uint64_t size;
    std::vector<std::pair<std::string, std::uint64_t>> chunks;  // offset, length
  } cases[] = {
      {0, {{"0", 0}}},
      {8 * MiB, {{"0", 8 * MiB}}},
      {8 * MiB + 1, {{"0", 8 * MiB}, {std::to_string(8 * MiB), 1}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    kestle.reset();
    const auto item = queue_file(++n, audio_bytes(c.size));
    const auto outcome = send(item);
    // The empty file reaches the end, where the fake refuses it as no music.
    EXPECT_EQ(status_of(outcome), c.size == 0 ? "rejected" : "added");
    const auto creation = requests("POST", "/api/uploads");
    ASSERT_EQ(creation.size(), 1u);
    EXPECT_EQ(FakeKestle::header(creation[0], "upload-length"), std::to_string(c.size));
    std::vector<std::pair<std::string, std::uint64_t>> sent;
    for (const auto& [path, offset, length] : chunks()) sent.emplace_back(offset, length);
    EXPECT_EQ(sent, c.chunks);
  }
}

TEST_F(TransferTest, OddChunkAnswers) {
  using Headers = nlohmann::json;
  const struct {
    const char* name;
    std::uint64_t size;
    nlohmann::json answer;  // the fake's answer to the first chunk instead of its own
    std::string outcome;    // the final status, or the failure's kind and sentence
    std::string next_offset;  // the next chunk's upload-offset; "-" when none is sent
    bool path_kept;
  } cases[] = {
      // Without a readable offset the service is taken to hold the chunk; the fake, which never
      // took it, then refuses the next one as 409 and the stored upload is forgotten.
      {"no offset", 8 * MiB + 10, {{"status", 204}, {"headers", Headers::object()}}, "cycle", "8388608", false},
      {"offset not a number", 8 * MiB + 10, {{"status", 204}, {"headers", {{"Upload-Offset", "8 MiB"}}}}, "cycle",
       "8388608", false},
      {"offset in any case", 8 * MiB + 10, {{"status", 204}, {"headers", {{"uPLOAD-oFFSET", "5"}}}}, "cycle", "5", false},
      {"offset at the end", 10, {{"status", 204}, {"headers", {{"Upload-Offset", "10"}}}},
       "failed: The server didn't say what it did with the file", "-", true},
      {"offset past the chunk", 8 * MiB + 10, {{"status", 204}, {"headers", {{"Upload-Offset", "8388609"}}}}, "cycle",
       "-", false},
      {"offset going back", 8 * MiB + 10, {{"status", 204}, {"headers", {{"Upload-Offset", "0"}}}}, "cycle", "-", false},
      // An empty file's one chunk moves nothing: a 204 for it ends the file with the sentence
      // rather than stopping the cycle, which left the row to be sent again ahead of the rest.
      {"empty file, no offset", 0, {{"status", 204}, {"headers", Headers::object()}},
       "failed: The server didn't say what it did with the file", "-", true},
      {"empty file, offset 0", 0, {{"status", 204}, {"headers", {{"Upload-Offset", "0"}}}},
       "failed: The server didn't say what it did with the file", "-", true},
      {"final answer not JSON", 10, {{"status", 200}, {"body", "thanks"}, {"headers", Headers::object()}}, "rejected: No answer",
       "-", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kestle.reset();
    kestle.fault({{"method", "PATCH"}, {"prefix", "/api/uploads/"}, {"actions", {c.answer}}});
    const auto item = queue_file(++n, audio_bytes(c.size));
    const auto outcome = send(item);
    std::string got;
    if (const auto* answer = std::get_if<nlohmann::json>(&outcome)) {
      got = answer->value("status", "?") + (answer->contains("reason") ? ": " + answer->value("reason", "") : "");
    } else if (const auto* failure = std::get_if<SendFailure>(&outcome)) {
      got = failure->kind == SendFailure::Kind::CycleStop ? "cycle" : "failed: " + failure->sentence;
    }
    EXPECT_EQ(got, c.outcome);
    const auto sent = chunks();
    EXPECT_EQ(sent.size() > 1 ? std::get<1>(sent[1]) : "-", c.next_offset);
    EXPECT_EQ(stored_upload_url(item).has_value(), c.path_kept);
  }
}

TEST_F(TransferTest, AStoredUploadIsResumedOnlyForTheSameBytesAndAnOffsetWithinTheFile) {
  const std::uint64_t size = 8 * MiB + 10;
  enum class Stored { same_hash, other_hash, no_hash };
  const struct {
    const char* name;
    Stored stored;
    std::optional<std::string> probe_offset;  // the probe's answer 200 with this offset; none: the fake's own
    bool resumed;
  } cases[] = {
      {"the same bytes", Stored::same_hash, std::nullopt, true},
      {"no offset in the probe", Stored::same_hash, "", true},
      {"an offset past the file", Stored::same_hash, std::to_string(size + 1), false},
      {"other bytes", Stored::other_hash, std::nullopt, false},
      {"no hash kept", Stored::no_hash, std::nullopt, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto content = audio_bytes(size);
    content[10] = static_cast<char>(++n);  // bytes of its own: the fake never holds them already
    auto item = queue_file(n, content);
    const auto path = created(item);
    item.upload_url = path;
    if (c.stored == Stored::same_hash) item.upload_sha256 = sha256_of(item);
    if (c.stored == Stored::other_hash) item.upload_sha256 = std::string(64, '0');
    kestle.reset();
    if (c.probe_offset) {
      nlohmann::json headers = nlohmann::json::object();
      if (!c.probe_offset->empty()) headers["Upload-Offset"] = *c.probe_offset;
      kestle.fault({{"method", "HEAD"}, {"actions", {{{"status", 200}, {"headers", headers}}}}});
    }
    EXPECT_EQ(status_of(send(item)), "added");
    EXPECT_EQ(requests("HEAD", "/api/uploads/").size(), c.stored == Stored::same_hash ? 1u : 0u);
    EXPECT_EQ(requests("POST", "/api/uploads").size(), c.resumed ? 0u : 1u);
    EXPECT_EQ(requests("DELETE", path).size(), c.resumed ? 0u : 1u);
    const auto sent = chunks();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<0>(sent[0]) == path, c.resumed);
    EXPECT_EQ(std::get<1>(sent[0]), "0");
  }
}

TEST(TransferWords, UploadPathOfLocation) {
  const struct {
    const char* location;
    std::optional<std::string> path;
  } cases[] = {
      {"/api/uploads/up1", "/api/uploads/up1"},
      {"https://elsewhere.example:8443/api/uploads/up1?part=2", "/api/uploads/up1?part=2"},
      {".evil.example/api/uploads/up1", "/api/uploads/up1"},
      {"/files/up1", std::nullopt},
      {"/api/uploads", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_path_of_location(c.location), c.path) << c.location;
  EXPECT_EQ(upload_metadata("Music/A/01 é.flac", "flac"),
            "filename MDEgw6kuZmxhYw==,relativePath TXVzaWMvQS8wMSDDqS5mbGFj,convert ZmxhYw==");
  EXPECT_EQ(upload_metadata("cover.jpg", std::nullopt), "filename Y292ZXIuanBn,relativePath Y292ZXIuanBn");
}

}  // namespace
}  // namespace sonvella::test
