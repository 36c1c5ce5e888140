// Finding the files the service already holds: the cached SHA-256 of a local file (table `hashes`),
// the link request POST /api/library/link in batches of 1000, the plain "which of these do you
// hold" question, and the one wording of a refused request.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/desktop/service/service_request.h"
#include "apps/desktop/service/session.h"

namespace sonvella {

struct Library;

// One file of the link request. The near-match members are sent only when `near` is set.
struct LinkQuery {
  std::string sha256;
  std::int64_t size = 0;
  struct Near {
    std::string album;
    std::string title;
    std::optional<std::int64_t> track_no;
    std::optional<std::int64_t> disc;
    double duration = 0;  // written as null when not finite
  };
  std::optional<Near> near;
};

// One answer of the service about a file.
struct ServerLink {
  std::string sha256;
  std::string track_id;
  std::string album_id;
  std::string how;  // "hash": the very same bytes; anything else: a near copy
};

// Why a request to the service ended without an answer to use: a 401, or a sentence.
struct LinkError {
  enum class Kind { SignedOut, Failed };
  Kind kind = Kind::Failed;
  std::string sentence;  // empty for SignedOut
  static LinkError signed_out() { return {Kind::SignedOut, {}}; }
  static LinkError failed(std::string sentence) { return {Kind::Failed, std::move(sentence)}; }
  bool is_signed_out() const { return kind == Kind::SignedOut; }
};

// The SHA-256 of the file whose stored text is `path`, as 64 lower-case hex digits, read once per
// (path, size, mtime in whole seconds, 0 before 1970) and kept in `hashes`. Takes the library lock
// only around the two statements, never while reading the file: the caller must not hold it.
// Failure: the system's or the database's text, or read_stopped_text once the thread's stop is
// asked (checked at each MiB); nothing is stored.
std::expected<std::string, std::string> file_sha256(Library& library, const std::string& path);

// The request body for a batch: {"files":[…]} with each file's members in byte order, compact.
std::string link_request_body(const std::vector<LinkQuery>& files);

// Reads the "links" of a 200 answer; none when the body, the member or any element isn't right.
std::optional<std::vector<ServerLink>> read_server_links(std::string_view body);

// Sends the files in batches of at most 1000 (nothing for none) and gathers the answers in batch
// order. A failing batch ends the call with its error and drops the answers before it; a 200 whose
// links can't be read adds nothing. Blocking; takes no lock.
std::expected<std::vector<ServerLink>, LinkError> post_links(const std::string& base, const Session* session,
                                                             std::vector<LinkQuery> files);

// The SHA-256 values of the files that the service holds byte for byte ("how" exactly "hash").
// Failure: "Sign in again to check your Kestle" or "Couldn't check your Kestle: …".
std::expected<std::set<std::string>, std::string> lookup_online_copies(
    const std::string& base, const Session& session, const std::vector<std::pair<std::string, std::int64_t>>& files);

// The sentence for a refused request: the body's JSON "error" string, else its trimmed text, else
// "The server answered {status}".
std::string server_error_message(const ServerAnswer& answer);

// Writes a background failure as one line on standard error: "{work} waits: {sentence}".
void report_waiting(std::string_view work, std::string_view sentence);

}  // namespace sonvella
