/*
 * Uploads files one after another over the resumable tus protocol and reads the server's JSON
 * answers. Each file is announced with a POST, then sent in PATCH chunks from a running offset;
 * after a failed chunk a HEAD asks the server where to go on. The upload address is checked
 * against the server's own before any chunk is sent, since the token goes with each request. JSON
 * records pass through one field reader that takes objects as well as arrays in field order. A
 * file refused at its creation becomes an outcome and the next one follows, while an error ends
 * the whole run.
 */
#include "apps/ripper/core/upload.h"

#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "apps/ripper/core/ripper_http.h"
#include "common/base64.h"
#include "common/numbers.h"
#include "common/strict_json.h"
#include "common/text.h"
#include "common/url.h"
#include "platform/unique_fd.h"

namespace sonvella::ripper {
namespace {

// Upper limit for the body of one answer, handed to the agent.
constexpr std::uint64_t max_answer_bytes = 268435456;  // 256 MiB
// Failures in a row, not in total: a confirmed chunk starts the count again. The fourth failure
// gives up, so there are at most three waits between progress.
constexpr int max_attempts = 4;

// A field's place in the list is also its place in the array form of a record, so reordering a
// list changes what is accepted.
struct Field {
  const char* key;
  bool required;
};

// The values of a record's fields (none for an absent optional one), read by the common rules.
std::expected<std::vector<std::optional<nlohmann::json>>, std::string> read_fields(const StrictJson& document,
                                                                                  const nlohmann::json& value,
                                                                                  const nlohmann::json::json_pointer& at,
                                                                                  const std::vector<Field>& fields) {
  // One slot per field, in the order asked for; callers pick values by that index.
  std::vector<std::optional<nlohmann::json>> read(fields.size());
  // In an array the position decides. For three fields of which the last is optional, two elements
  // leave the third slot empty, one element is an error, and so are four.
  if (value.is_array()) {
    if (value.size() > fields.size()) return std::unexpected(std::string("trailing element in the record"));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= value.size()) {
        if (fields[i].required) return std::unexpected(fmt::format("missing field `{}`", fields[i].key));
        continue;
      }
      read[i] = value[i];
    }
    return read;
  }
  if (!value.is_object()) return std::unexpected(std::string("the record isn't an object"));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Duplicates are looked up by place in the document, because the parsed object holds a key
    // only once. `at` must therefore point to `value` itself. Keys that weren't asked for are
    // ignored.
    if (document.duplicated(at, fields[i].key)) return std::unexpected(fmt::format("duplicate field `{}`", fields[i].key));
    const auto found = value.find(fields[i].key);
    if (found == value.end()) {
      if (fields[i].required) return std::unexpected(fmt::format("missing field `{}`", fields[i].key));
      continue;
    }
    read[i] = *found;
  }
  return read;
}

std::expected<User, std::string> user_of(const StrictJson& document, const nlohmann::json& value,
                                         const nlohmann::json::json_pointer& at) {
  // In the array form every field but the last (kestle) must be there.
  auto fields = read_fields(document, value, at, {{"email", true}, {"username", true}, {"kestle", false}});
  if (!fields) return std::unexpected(fields.error());
  const auto& f = *fields;
  // Required slots are filled whenever read_fields succeeds, so they are dereferenced unchecked. A
  // JSON null fills a slot too and is turned down here by its type.
  if (!f[0]->is_string() || !f[1]->is_string()) return std::unexpected(std::string("email and username must be texts"));
  if (f[2] && !f[2]->is_boolean()) return std::unexpected(std::string("kestle must be true or false"));
  // An absent kestle reads as false; an explicit null was refused above.
  return User{f[0]->get<std::string>(), f[1]->get<std::string>(), f[2] && f[2]->get<bool>()};
}

// Absent and null both mean no text; any other type is an error that names the key.
std::expected<std::optional<std::string>, std::string> optional_text(const std::optional<nlohmann::json>& value,
                                                                     const char* key) {
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(fmt::format("`{}` must be a text or null", key));
  return std::optional(value->get<std::string>());
}

// File names are bytes that need not be UTF-8; the lossy decoding makes sure that valid UTF-8
// comes out.
std::string path_text(const std::filesystem::path& path) { return encode_utf8(decode_utf8_lossy(path.string())); }

bool visible_ascii_or_tab(std::string_view text) {
  // Read as unsigned, bytes from 0x80 up count as above 0x7e; as signed chars they would be
  // negative.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c > 0x7e) return false;
  return true;
}

std::string io_text(int error) { return std::strerror(error); }

// The upload address of a creation's Location, only on the server's own scheme, host and port: the
// token is sent there with every chunk.
std::expected<std::string, CoreError> upload_url_of(const std::string& server, const std::string& location) {
  // A location such as "/api/uploads/7" is appended to the server address; one that starts with
  // "http" is taken whole.
  const std::string url = location.size() >= 4 && location.starts_with("http") ? location : server + location;
  // The joined text is what gets parsed and compared, so a location that changes the host only
  // once it is appended is refused as well.
  const auto target = parse_url(url);
  const auto home = parse_url(server);
  if (!target || !home || target->scheme != home->scheme || target->host != home->host ||
      target->effective_port() != home->effective_port())
    return std::unexpected(CoreError::refused("The server sent the upload somewhere else"));
  return url;
}

// Fills the buffer from `offset` until it is full or the file ends.
std::expected<std::size_t, CoreError> read_chunk(int fd, std::uint64_t offset, std::vector<char>& buffer) {
  std::size_t filled = 0;
  // One read may return less than asked for, so a count below the buffer's size means the end of
  // the file and nothing else. upload_one relies on this to notice a file that shrank.
  while (filled < buffer.size()) {
    // Reading at an explicit position leaves the descriptor's own position out of it, so an offset
    // moved by the server needs no seek.
    const auto got = ::pread(fd, buffer.data() + filled, buffer.size() - filled, static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CoreError::io(io_text(errno)));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

std::expected<HttpResponse, std::string> send(HttpAgent& agent, HttpRequest request) {
  return agent.fetch(request);
}

// Takes one file from creation to its outcome. `earlier` is the byte count of the files before it,
// so progress runs on across the whole list.
std::expected<UploadOutcome, CoreError> upload_one(const std::string& server, const std::string& token,
                                                   const std::filesystem::path& root, const std::filesystem::path& file,
                                                   std::uint64_t earlier, const std::function<void(std::uint64_t)>& progress,
                                                   const CoreUploadOptions& options) {
  const auto relative = core_relative_path(file, root);
  std::error_code error;
  // This size is announced to the server and later decides when the last chunk has been confirmed.
  const auto size = std::filesystem::file_size(file, error);
  if (error) return std::unexpected(CoreError::io(error.message()));
  const auto name = file.has_filename() ? path_text(file.filename()) : std::string();
  const auto agent = core_upload_agent();
  const std::string bearer = "Bearer " + token;

  HttpRequest create;
  create.method = "POST";
  create.url = server + "/api/uploads";
  // Metadata values travel as base64, as the protocol demands, so spaces, commas and non-ASCII
  // letters in names can't break the header.
  create.headers = {{"Authorization", bearer},
                    {"Tus-Resumable", "1.0.0"},
                    {"Upload-Length", std::to_string(size)},
                    {"Upload-Metadata", "relativePath " + encode_base64(relative) + ",filename " + encode_base64(name)},
                    {"X-Sonvella-App-Version", std::string(ripper_app_version)}};
  const auto created = send(*agent, create);
  if (!created) return std::unexpected(CoreError::unreachable(created.error()));
  if (created->status != 201) {
    // The server doesn't want this file: that is a result with the answer's text as its reason, so
    // the remaining files still get their turn.
    if (created->status == 400 || created->status == 415) return UploadOutcome{file, "rejected", created->body, std::nullopt};
    return std::unexpected(upload_error_message(static_cast<std::uint16_t>(created->status), created->body));
  }
  auto location = created->header("location").value_or("");
  if (!visible_ascii_or_tab(location)) location.clear();
  const auto url = upload_url_of(server, location);
  if (!url) return std::unexpected(url.error());

  const platform::UniqueFd input(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) return std::unexpected(CoreError::io(io_text(errno)));
  std::vector<char> buffer(core_upload_chunk, '\0');
  // Bytes the server is known to have. With a chunk of 4 bytes and a file of 10, the requests
  // start at 0, 4 and 8, and the last carries 2 bytes. An empty file still sends one empty
  // request.
  std::uint64_t offset = 0;
  int failed = 0;
  for (;;) {
    // Checked once per round; a request already under way is not interrupted from here.
    if (options.stop.stop_requested()) return std::unexpected(CoreError::io(core_upload_stopped));
    const auto n = read_chunk(input.get(), offset, buffer);
    if (!n) return std::unexpected(n.error());
    // A file that shrank after the creation can never complete its announced length: sending its
    // empty end again and again would never finish.
    if (*n < buffer.size() && offset + *n < size)
      return std::unexpected(CoreError::io("The file got shorter while it was being sent"));
    HttpRequest patch;
    patch.method = "PATCH";
    patch.url = *url;
    patch.headers = {{"Authorization", bearer},
                     {"Tus-Resumable", "1.0.0"},
                     {"Upload-Offset", std::to_string(offset)},
                     {"Content-Type", "application/offset+octet-stream"}};
    patch.body.assign(buffer.data(), *n);
    const auto answer = send(*agent, std::move(patch));
    // Status 0 stands for no answer at all and takes the retry path.
    const int status = answer ? answer->status : 0;
    if (answer && (status == 200 || status == 204)) {
      const auto confirmed = offset + *n;
      if (progress) progress(earlier + confirmed);
      // Status 200 ends the upload whatever the offset; 204 ends it only once the announced size
      // is reached.
      if (status == 200 || confirmed >= size) {
        if (auto body = read_upload_body(answer->body))
          return UploadOutcome{file, std::move(body->status), std::move(body->reason), std::move(body->track_id)};
        // The server has confirmed the upload, so a body that can't be read as a record still
        // counts as added.
        return UploadOutcome{file, "added", std::nullopt, std::nullopt};
      }
      offset = confirmed;
      failed = 0;
      continue;
    }
    // Only a conflict over the offset (409), a server error or a lost connection is worth another
    // try; other answers are final.
    if (answer && status != 409 && status < 500)
      return std::unexpected(upload_error_message(static_cast<std::uint16_t>(status), answer->body));
    if (++failed >= max_attempts) return std::unexpected(CoreError::unreachable("the upload kept failing"));
    // Waits 2, 4 and then 6 seconds.
    const auto wait = std::chrono::seconds(2 * failed);
    if (options.sleep) {
      options.sleep(wait);
    } else {
      std::mutex mutex;
      std::unique_lock lock(mutex);
      // Nobody notifies this variable and the condition is never true, so the wait ends when the
      // time is up or a stop is requested. After a stop the HEAD below still goes out before the
      // loop's first line returns.
      std::condition_variable_any().wait_for(lock, options.stop, wait, [] { return false; });
    }
    HttpRequest head;
    head.method = "HEAD";
    head.url = *url;
    head.headers = {{"Authorization", bearer}, {"Tus-Resumable", "1.0.0"}};
    // A chunk may have arrived although its answer was lost. If bytes 4 to 7 were sent and the
    // server reports 8, the next round starts at 8 instead of sending them twice. Without a
    // readable offset the old one stays.
    if (const auto probe = send(*agent, std::move(head))) {
      if (const auto value = probe->header("upload-offset"))
        if (const auto told = parse_u64(*value)) offset = *told;
    }
  }
}

}  // namespace

// Refused and Io texts are shown as they are, Unreachable gets an introduction, and SignedOut
// ignores its text. The last return covers a value outside the enum.
std::string CoreError::display_text() const {
  switch (kind) {
    case Kind::Refused: return text;
    case Kind::SignedOut: return "Signed out. Sign in again.";
    case Kind::Unreachable: return "Couldn't reach Sonvella: " + text;
    case Kind::Io: return text;
  }
  return text;
}

std::unique_ptr<HttpAgent> core_upload_agent() {
  auto config = apply_ripper_user_agent(http_agent_config());
  config.connect_timeout = std::chrono::seconds(20);
  config.total_timeout = std::chrono::seconds(600);
  // Following a redirect would lead a request to an address that upload_url_of never checked.
  config.max_redirects = 0;
  config.max_body_bytes = max_answer_bytes;
  return std::make_unique<HttpAgent>(std::move(config));
}

std::expected<User, std::string> read_user(std::string_view text) {
  auto document = parse_strict_json(text);
  if (!document) return std::unexpected(document.error());
  return user_of(*document, document->value, nlohmann::json::json_pointer());
}

// Reads a user wrapped in an outer record, which may itself be an object or an array.
std::expected<User, std::string> read_me(std::string_view text) {
  auto document = parse_strict_json(text);
  if (!document) return std::unexpected(document.error());
  auto fields = read_fields(*document, document->value, nlohmann::json::json_pointer(), {{"user", true}});
  if (!fields) return std::unexpected(fields.error());
  // The pointer has to match the outer form, or the check for duplicate keys would look in the
  // wrong place.
  const auto at = document->value.is_array() ? nlohmann::json::json_pointer("/0") : nlohmann::json::json_pointer("/user");
  return user_of(*document, *(*fields)[0], at);
}

// Only the status is required, and its text is passed on without checking it against known values.
std::expected<UploadBody, std::string> read_upload_body(std::string_view text) {
  auto document = parse_strict_json(text);
  if (!document) return std::unexpected(document.error());
  auto fields = read_fields(*document, document->value, nlohmann::json::json_pointer(),
                            {{"status", true}, {"reason", false}, {"trackId", false}});
  if (!fields) return std::unexpected(fields.error());
  const auto& f = *fields;
  if (!f[0]->is_string()) return std::unexpected(std::string("status must be a text"));
  auto reason = optional_text(f[1], "reason");
  if (!reason) return std::unexpected(reason.error());
  auto track_id = optional_text(f[2], "trackId");
  if (!track_id) return std::unexpected(track_id.error());
  return UploadBody{f[0]->get<std::string>(), std::move(*reason), std::move(*track_id)};
}

// Picks the text to show: the "error" field of a JSON body, else the trimmed body, else a fixed
// sentence with the status. 401 is decided before the body is looked at.
CoreError upload_error_message(std::uint16_t status, std::string_view body) {
  if (status == 401) return CoreError::signed_out();
  const auto said_no = fmt::format("Sonvella said no ({})", status);
  if (auto document = parse_strict_json(body)) {
    auto fields = read_fields(*document, document->value, nlohmann::json::json_pointer(), {{"error", false}});
    if (fields) {
      const auto& error = (*fields)[0];
      // An empty text gives the fixed sentence, while an "error" of another type, as in {"error":
      // 5}, falls through and shows the raw body.
      if (error && error->is_string())
        return CoreError::refused(error->get_ref<const std::string&>().empty() ? said_no : error->get<std::string>());
    }
  }
  const auto trimmed = trim_unicode_space(body);
  return CoreError::refused(trimmed.empty() ? said_no : std::string(trimmed));
}

// Compares whole path components: "/m/A/01.flac" below "/m/" gives "A/01.flac", but "/mu" is not
// below "/m". An empty root, or a file outside the root, gives the full path. Links and ".." are
// not resolved.
std::string core_relative_path(const std::filesystem::path& file, const std::filesystem::path& root) {
  auto file_part = file.begin();
  bool below = !root.empty();
  for (auto root_part = root.begin(); below && root_part != root.end(); ++root_part) {
    if (root_part->empty()) continue;  // a root given with a trailing "/"
    if (file_part == file.end() || *file_part != *root_part) below = false;
    else ++file_part;
  }
  if (!below) return path_text(file);
  std::string relative;
  for (; file_part != file.end(); ++file_part) {
    if (file_part->empty()) continue;
    if (!relative.empty()) relative += '/';
    relative += path_text(*file_part);
  }
  return relative;
}

// Outcomes come in the order of `files`. The first error is returned alone, without the outcomes
// gathered so far.
std::expected<std::vector<UploadOutcome>, CoreError> core_tus_upload(
    const std::string& server, const std::string& token, const std::filesystem::path& root,
    const std::vector<std::filesystem::path>& files, const std::function<void(std::uint64_t)>& progress,
    const CoreUploadOptions& options) {
  std::vector<UploadOutcome> outcomes;
  std::uint64_t earlier = 0;
  for (const auto& file : files) {
    auto outcome = upload_one(server, token, root, file, earlier, progress, options);
    if (!outcome) return std::unexpected(outcome.error());
    outcomes.push_back(std::move(*outcome));
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return std::unexpected(CoreError::io(error.message()));
    // Added only after the file is done, so its own reports started from the sum of those before
    // it.
    earlier += size;
  }
  return outcomes;
}

}  // namespace sonvella::ripper
