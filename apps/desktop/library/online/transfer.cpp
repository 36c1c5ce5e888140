/*
 * Sends queued files to the service as resumable uploads, and small files in one go. `send_file`
 * ties the transfer to one open descriptor, its stamp and its SHA-256, then resumes the upload
 * kept in the outbox row or has `create_upload` make one and store it there. Its loop passes one
 * chunk at a time to `send_chunk`, and each answer leads to the next chunk, the final JSON, or a
 * failure of the file, the queue or the whole cycle. The row carries an upload from one run to the
 * next, so its path is cleared or overwritten once that upload is of no more use.
 */
#include "apps/desktop/library/online/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/online/upload_status.h"
#include "apps/desktop/library/online/worker.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/session.h"
#include "common/base64.h"
#include "common/http_agent.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/version.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"

namespace sonvella {
namespace {

constexpr std::string_view file_changed = "The file changed while it was being sent. Try again.";

// What a chunk check compares: a change of either, to the nanosecond, means the file changed.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

// Asks the open descriptor, not the path, so it describes the very file being sent even when
// another is renamed over it. On failure errno is still that of `fstat`, which `send_file` puts
// into its message.
std::optional<FileStamp> stamp_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// `sql` must take the account as ?1 and the track id as ?2. The library lock is held for this one
// statement, and a statement that fails is passed over without a word to the caller.
void run_row_statement(Library& library, const Session& session, std::string_view track_id, const char* sql) {
  const auto account = account_key(session);
  auto hold = library.conn.lock();
  if (auto statement = hold->prepare(sql)) {
    statement->bind(1, account).bind(2, track_id);
    (void)statement->run();
  }
}

// With both columns NULL the next `send_file` has nothing to resume and creates a new upload. The
// row's state stays as it is, so this alone doesn't take the track out of the queue.
void forget_upload_path(Library& library, const Session& session, std::string_view track_id) {
  run_row_statement(library, session, track_id,
                    "UPDATE outbox SET upload_url = NULL, upload_sha256 = NULL WHERE account = ?1 AND track_id = ?2");
}

// Only asks the service to drop the upload and ignores the answer. The outbox row still names the
// path afterwards, so a caller that keeps the row must clear or overwrite it.
void give_up_upload(const Session& session, const std::string& base, const std::string& path) {
  (void)server_request(base, "DELETE", path, tus_headers({}), {}, &session);
}

// The PATCH of one chunk, its body read from the file while it is sent. Built here rather than by
// `server_request` only because of the streamed body; the same agent, headers and answer limit.
std::expected<ServerAnswer, std::string> send_chunk(const Session& session, const std::string& base,
                                                    const std::string& path, int fd, std::uint64_t offset,
                                                    std::uint64_t length) {
  HttpRequest request;
  request.method = "PATCH";
  request.url = base + path;
  request.headers = {{"tus-resumable", "1.0.0"},
                     {"upload-offset", std::to_string(offset)},
                     {"content-type", "application/offset+octet-stream"},
                     {"content-length", std::to_string(length)},
                     {"Authorization", "Bearer " + session.token},
                     {"X-Sonvella-App-Version", std::string(app_version)}};
  std::uint64_t position = offset;
  std::uint64_t left = length;
  bool read_failed = false;
  request.body_size = length;
  // Captures this function's locals by reference, so it may be called only until
  // `send_server_request` returns. `pread` reads at `position` and leaves the descriptor's own
  // place alone, so each chunk starts at its offset whatever was read before.
  request.body_source = [&](char* buffer, std::size_t size) -> std::size_t {
    if (left == 0) return 0;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
    ssize_t got;
    do got = ::pread(fd, buffer, want, static_cast<off_t>(position));
    while (got < 0 && errno == EINTR);
    if (got <= 0) {
      // A failed read, or the file ending early: the body can't be given whole.
      read_failed = true;
      return 0;
    }
    left -= static_cast<std::uint64_t>(got);
    position += static_cast<std::uint64_t>(got);
    // Counts bytes as they are handed over, ahead of the service's word on them; `send_file` sets
    // the counter to the confirmed offset after each accepted 204.
    upload_sent().store(position, std::memory_order_relaxed);
    return static_cast<std::size_t>(got);
  };
  auto answer = send_server_request(std::move(request), session.token);
  // Looked at before the answer: once the body was cut short, what the request came back with says
  // nothing useful about the chunk.
  if (read_failed) return std::unexpected(std::string("Couldn't read the file while sending it"));
  return answer;
}

// Parses without exceptions, so bad text, an empty body included, becomes a rejection. Valid JSON
// of any shape is passed on, so the result need not be an object.
nlohmann::json final_answer(const std::string& body) {
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return nlohmann::json{{"reason", "No answer"}, {"status", "rejected"}};
  return value;
}

}  // namespace

HeaderList tus_headers(const HeaderList& headers) {
  HeaderList list{{"tus-resumable", "1.0.0"}};
  list.insert(list.end(), headers.begin(), headers.end());
  return list;
}

std::optional<std::string> find_upload_offset(const HeaderList& headers) {
  for (const auto& [name, value] : headers)
    if (iequals_ascii(name, "upload-offset")) return value;
  return std::nullopt;
}

// For "Moon/01.flac" the filename is "01.flac"; a path without a slash is its own filename. Base64
// keeps commas and spaces in names from being taken for the separators between entries.
std::string upload_metadata(std::string_view relative_path, std::optional<std::string_view> convert) {
  const auto slash = relative_path.rfind('/');
  const auto name = slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
  std::string value = "filename " + encode_base64(name) + ",relativePath " + encode_base64(relative_path);
  if (convert) value += ",convert " + encode_base64(*convert);
  return value;
}

// Cuts off a leading scheme and host, so "/api/uploads/42" comes out of a full address and a bare
// path alike. Later requests therefore go to `base`, whatever host the answer named.
std::optional<std::string> upload_path_of_location(std::string_view location) {
  const auto at = location.find("/api/uploads/");
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(location.substr(at));
}

std::variant<std::string, SendFailure> create_upload(Library& library, const Session& session, const std::string& base,
                                                     std::string_view track_id, std::string_view relative_path,
                                                     std::uint64_t size, std::string_view convert,
                                                     std::string_view sha256) {
  const auto headers =
      tus_headers({{"upload-length", std::to_string(size)}, {"upload-metadata", upload_metadata(relative_path, convert)}});
  const auto answer = server_request(base, "POST", "/api/uploads", headers, {}, &session);
  if (!answer) return SendFailure::cycle_stop(LinkError::failed(answer.error()));
  if (answer->status == 201) {
    const auto location = answer->header("location");
    const auto path = location ? upload_path_of_location(*location) : std::nullopt;
    if (!path) return SendFailure::file_failed("The server didn't start the upload");
    const auto account = account_key(session);
    // Locked only after the answer is in, so the library isn't held up by the network. The hash
    // stored beside the path is what later lets `send_file` tell whether the upload belongs to the
    // same bytes. If this write fails the transfer still goes on, but a later run can't resume it.
    auto hold = library.conn.lock();
    if (auto statement = hold->prepare(
            "UPDATE outbox SET upload_url = ?3, upload_sha256 = ?4, state = 'waiting' WHERE account = ?1 AND "
            "track_id = ?2")) {
      statement->bind(1, account).bind(2, track_id).bind(3, *path).bind(4, sha256);
      (void)statement->run();
    }
    return *path;
  }
  // Sorts refusals by reach: 400, 403, 411 and 415 fail this file alone, 413 is told as a full
  // queue, and 401 or anything else ends the cycle.
  switch (answer->status) {
    case 400: case 403: case 411: case 415: return SendFailure::file_failed(server_error_message(*answer));
    case 401: return SendFailure::cycle_stop(LinkError::signed_out());
    case 413: return SendFailure::queue_full(server_error_message(*answer));
    default: return SendFailure::cycle_stop(LinkError::failed(server_error_message(*answer)));
  }
}

SendOutcome send_file(Library& library, const Session& session, const std::string& base, const WaitingUpload& item,
                      const std::string& sha256, const std::string& relative_path) {
  const auto& track = item.track;
  const auto opened = platform::open_regular_file(path_from_stored_text(track.path), O_RDONLY);
  if (!opened.fd) return SendFailure::file_failed("Couldn't read the file: " + opened.error);
  const platform::UniqueFd& file = opened.fd;
  // Taken before the hash is asked for, so a change made during the hashing also shows up in the
  // stamp check ahead of the first chunk.
  const auto stamp = stamp_of(file.get());
  if (!stamp) return SendFailure::file_failed(std::strerror(errno));
  const auto today = file_sha256(library, track.path);
  if (!today) return SendFailure::file_failed(today.error());
  if (*today != sha256) return SendFailure::file_failed(std::string(file_changed));

  // Resume only an upload made for these very bytes: an upload of an earlier state of the file
  // (tags rewritten in place, same size) would mix old and new bytes online. Any other is given up.
  std::optional<std::string> path;
  std::uint64_t offset = 0;
  if (item.upload_url) {
    if (item.upload_sha256 && *item.upload_sha256 == sha256) {
      const auto probe = server_request(base, "HEAD", *item.upload_url, tus_headers({}), {}, &session);
      // No answer ends the cycle instead of starting anew, so an upload already under way outlives
      // a lost connection. An answer other than 200 leaves `path` empty, and a new upload takes
      // the old one's place in the row.
      if (!probe) return SendFailure::cycle_stop(LinkError::failed(probe.error()));
      if (probe->status == 200) {
        const auto value = find_upload_offset(probe->headers);
        offset = value ? parse_u64(*value).value_or(0) : 0;
        if (offset <= stamp->size) path = *item.upload_url;
        else give_up_upload(session, base, *item.upload_url);  // longer than the file: start anew
      }
    } else {
      give_up_upload(session, base, *item.upload_url);
    }
  }
  if (!path) {
    // A kept upload that was longer than the file has left its offset here; carried on,
    // `stamp->size - offset` would wrap round to a huge length.
    offset = 0;
    auto created = create_upload(library, session, base, track.id, relative_path, stamp->size, item.convert, sha256);
    if (auto* failure = std::get_if<SendFailure>(&created)) return std::move(*failure);
    path = std::get<std::string>(std::move(created));
  }

  upload_total().store(stamp->size, std::memory_order_relaxed);
  // Starts at the resumed offset, so the bytes the service already holds count as sent.
  upload_sent().store(offset, std::memory_order_relaxed);
  for (;;) {
    // The program is ending: the row keeps its upload, which the next run resumes.
    if (online_worker_stopping()) return SendFailure::cycle_stop(LinkError::signed_out());
    if (!still_queued(library, session, track.id)) {
      give_up_upload(session, base, *path);
      return SendDropped{};
    }
    const auto now = stamp_of(file.get());
    if (!now) return SendFailure::file_failed(std::strerror(errno));
    // The upload now holds bytes of the earlier state, so it is given up online and cleared from
    // the row; otherwise the next try would ask about an upload that was deleted.
    if (*now != *stamp) {
      give_up_upload(session, base, *path);
      forget_upload_path(library, session, track.id);
      return SendFailure::file_failed(std::string(file_changed));
    }
    // A 20 MiB file goes as 8, 8 and 4 MiB. `offset` never passes the size, so the subtraction
    // can't wrap; when they are equal (an empty file, or one resumed at its end) a single chunk of
    // length 0 is sent.
    const auto length = std::min<std::uint64_t>(stamp->size - offset, upload_chunk_size);
    const auto answer = send_chunk(session, base, *path, file.get(), offset, length);
    // The row keeps its path here, so the next attempt can ask for the offset and go on from
    // there.
    if (!answer) return SendFailure::cycle_stop(LinkError::failed(answer.error()));
    const auto status = answer->status;
    if (status == 204) {
      const auto value = find_upload_offset(answer->headers);
      const auto told = value ? parse_u64(*value) : std::nullopt;
      // Without a readable offset the whole chunk counts as taken. With 8 MiB sent from offset 8
      // MiB, an answer of 12 MiB is a partial step and the next chunk starts there, while 8 MiB or
      // 17 MiB is refused below.
      const auto next = told.value_or(offset + length);
      // The service may only move forward, and by no more than it was given: anything else means
      // it disagrees about the upload, as a 409 says. An empty file's one chunk moves nothing: its
      // 204 is taken as the end of the bytes, not as a disagreement that would leave the row
      // waiting and sending it again every cycle ahead of the albums behind it.
      if (next < offset || next > offset + length || (next == offset && length > 0)) {
        forget_upload_path(library, session, track.id);
        return SendFailure::cycle_stop(LinkError::failed(server_error_message(*answer)));
      }
      upload_sent().store(next, std::memory_order_relaxed);
      // Only a 200 carries the final JSON, so a 204 with every byte taken leaves no result to
      // return.
      if (next >= stamp->size) return SendFailure::file_failed("The server didn't say what it did with the file");
      offset = next;
      continue;
    }
    if (status == 200) {
      upload_sent().store(stamp->size, std::memory_order_relaxed);
      return final_answer(answer->body);
    }
    if (status == 401) return SendFailure::cycle_stop(LinkError::signed_out());
    // The service no longer has this upload, or not at this offset. Forgetting the path makes the
    // next attempt create a new one instead of meeting the same answer again. This check, like
    // those for 401 and 413, must come before the general 4xx one.
    if (status == 404 || status == 409 || status == 410) {
      forget_upload_path(library, session, track.id);
      return SendFailure::cycle_stop(LinkError::failed(server_error_message(*answer)));
    }
    if (status == 413) return SendFailure::queue_full(server_error_message(*answer));
    if (status >= 400 && status <= 499) return SendFailure::file_failed(server_error_message(*answer));
    return SendFailure::cycle_stop(LinkError::failed(server_error_message(*answer)));
  }
}

// Keeps no outbox row and leaves the progress counters alone, so nothing here can be resumed. The
// length header is built before `bytes` is moved into the PATCH, since the size can't be relied on
// afterwards.
void send_whole_file(const Session& session, const std::string& base, const std::string& relative_path,
                     std::string bytes) {
  const auto headers = tus_headers(
      {{"upload-length", std::to_string(bytes.size())}, {"upload-metadata", upload_metadata(relative_path, std::nullopt)}});
  const auto created = server_request(base, "POST", "/api/uploads", headers, {}, &session);
  if (!created || created->status != 201) return;
  const auto location = created->header("location");
  const auto path = location ? upload_path_of_location(*location) : std::nullopt;
  if (!path) return;
  (void)server_request(base, "PATCH", *path,
                       tus_headers({{"upload-offset", "0"}, {"content-type", "application/offset+octet-stream"}}),
                       std::move(bytes), &session);
}

}  // namespace sonvella
