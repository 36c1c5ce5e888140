// The desktop's side of the service's resumable uploads (tus 1.0.0): creating an upload, resuming
// one a queue row kept (only for the very bytes it was started for), sending a file in chunks of at
// most 8 MiB streamed from the file, giving an upload up, and sending a small file whole. Runs on
// the online worker's thread, blocking; takes the library lock only around single statements.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/online/lookup.h"
#include "apps/desktop/library/online/queue.h"
#include "apps/desktop/service/service_request.h"

namespace sonvella {

inline constexpr std::uint64_t upload_chunk_size = 8 * 1024 * 1024;

// How a transfer ended without a final answer.
struct SendFailure {
  enum class Kind { QueueFull, FileFailed, CycleStop };
  Kind kind = Kind::FileFailed;
  std::string sentence;     // QueueFull, FileFailed
  LinkError cycle_error{};  // CycleStop
  static SendFailure queue_full(std::string sentence) { return {Kind::QueueFull, std::move(sentence), {}}; }
  static SendFailure file_failed(std::string sentence) { return {Kind::FileFailed, std::move(sentence), {}}; }
  static SendFailure cycle_stop(LinkError error) { return {Kind::CycleStop, {}, std::move(error)}; }
};

// The track left the queue while it was being sent; its upload was given up.
struct SendDropped {};

// The JSON of the service's last answer ({"status":"rejected","reason":"No answer"} when not JSON),
// dropped, or a failure.
using SendOutcome = std::variant<nlohmann::json, SendDropped, SendFailure>;

// "tus-resumable: 1.0.0" followed by the given headers.
HeaderList tus_headers(const HeaderList& headers);
// The first "upload-offset" header's value (any ASCII case).
std::optional<std::string> find_upload_offset(const HeaderList& headers);
// The "upload-metadata" value: filename, relativePath and (when given) convert, each Base64.
std::string upload_metadata(std::string_view relative_path, std::optional<std::string_view> convert);
// The upload path in a creation's "location": from its first "/api/uploads/" on; none without one.
std::optional<std::string> upload_path_of_location(std::string_view location);

// Creates the upload and stores its path and the file's SHA-256 in the row (state 'waiting').
std::variant<std::string, SendFailure> create_upload(Library& library, const Session& session, const std::string& base,
                                                     std::string_view track_id, std::string_view relative_path,
                                                     std::uint64_t size, std::string_view convert,
                                                     std::string_view sha256);

// Sends the item's file (whose SHA-256 the album upload checked) and reads the service's last answer.
SendOutcome send_file(Library& library, const Session& session, const std::string& base, const WaitingUpload& item,
                      const std::string& sha256, const std::string& relative_path);

// Sends a small file (a folder cover) in one creation and one chunk; a failure changes nothing.
void send_whole_file(const Session& session, const std::string& base, const std::string& relative_path,
                     std::string bytes);

}  // namespace sonvella
