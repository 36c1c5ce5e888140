// The ripper's own small client of the service: its HTTP agent, its one error type, the readers of
// the records the service answers (User, Me, ErrorBody, UploadBody), the wording of a refusal, and
// the tus upload of freshly ripped files (16 MiB chunks, a chunk retried on its own, nothing kept
// between calls). Runs on the calling thread; shares no state.
#pragma once
#include <stop_token>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_agent.h"

namespace sonvella::ripper {

// "0.3.0": the ripper's version, sent as X-Sonvella-App-Version where a request carries it.
inline constexpr std::string_view ripper_app_version = "0.3.0";
inline constexpr std::uint64_t core_upload_chunk = 16 * 1024 * 1024;

struct CoreError {
  enum class Kind { Refused, SignedOut, Unreachable, Io };
  Kind kind = Kind::Unreachable;
  std::string text;  // Refused: the service's words; Unreachable: the client's; Io: the system's

  static CoreError refused(std::string text) { return {Kind::Refused, std::move(text)}; }
  static CoreError signed_out() { return {Kind::SignedOut, {}}; }
  static CoreError unreachable(std::string text) { return {Kind::Unreachable, std::move(text)}; }
  static CoreError io(std::string text) { return {Kind::Io, std::move(text)}; }
  // What the user is shown: the refusal itself, "Signed out. Sign in again.",
  // "Couldn't reach Sonvella: {text}", or the system's text.
  std::string display_text() const;
};

struct User {
  std::string email;
  std::string username;
  bool kestle = false;
};

struct UploadBody {
  std::string status;
  std::optional<std::string> reason;
  std::optional<std::string> track_id;
};

struct UploadOutcome {
  std::filesystem::path file;
  std::string status;
  std::optional<std::string> reason;
  std::optional<std::string> track_id;
};

// A new agent for one job: the ripper's User-Agent, 20 s to connect, 600 s for a whole request, no
// redirects, answers of any status returned as answers, bodies over 256 MiB refused.
std::unique_ptr<HttpAgent> core_upload_agent();

// Readers of the service's records: an object (unknown keys skipped, a listed key twice refused,
// required keys present) or an array of the values in field order; blanks around, nothing else.
// Failure: why the text isn't such a record.
std::expected<User, std::string> read_user(std::string_view text);
std::expected<User, std::string> read_me(std::string_view text);  // {"user": User}
std::expected<UploadBody, std::string> read_upload_body(std::string_view text);

// 401: SignedOut. Else Refused with the body's non-empty "error", else its trimmed text, else
// "Sonvella said no ({status})".
CoreError upload_error_message(std::uint16_t status, std::string_view body);

// How the upload waits before a retry; real sleeps by default, none in tests. Once `stop` is asked,
// no further chunk is sent and a wait ends at once: the call fails with core_upload_stopped.
struct CoreUploadOptions {
  std::function<void(std::chrono::seconds)> sleep;
  std::stop_token stop;
};
inline constexpr const char* core_upload_stopped = "The upload stopped as Sonvella closed";

// Sends each file with its own tus upload, in order; `progress` hears the bytes the service has
// confirmed in this call after every accepted chunk. The first error ends the call. The token goes
// only to the server's own scheme, host and port: an upload address elsewhere is refused.
std::expected<std::vector<UploadOutcome>, CoreError> core_tus_upload(
    const std::string& server, const std::string& token, const std::filesystem::path& root,
    const std::vector<std::filesystem::path>& files, const std::function<void(std::uint64_t)>& progress,
    const CoreUploadOptions& options = {});

// The relative path sent for a file: below `root` component by component, else the whole path.
std::string core_relative_path(const std::filesystem::path& file, const std::filesystem::path& root);

}  // namespace sonvella::ripper
