/*
 * Answers which local files the service already holds, starting from their SHA-256. A digest comes
 * from the `hashes` table when path, size and modification time still match, and otherwise from
 * reading the file. Digests and sizes then go into link requests sent batch by batch, whose JSON
 * answers are checked strictly before use. The library lock guards only the table; hashing and
 * requests run without it. Failures travel back as values holding a sentence, except a 401, which
 * stays a kind of its own so that callers can word it.
 */
#include "apps/desktop/library/online/lookup.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/service/account.h"
#include "common/text.h"
#include "common/thread_stop.h"
#include "platform/regular_file.h"

namespace sonvella {
namespace {

// Also sets how often a stop is noticed, since the read loop asks once per buffer.
constexpr std::size_t hash_buffer_size = 1 << 20;
constexpr std::size_t link_batch_size = 1000;

// Copied into a string at once, because a later strerror call may overwrite the text it points to.
std::string system_error_text(int error) { return std::strerror(error); }

// Whole seconds since 1970, the fraction dropped; 0 before 1970.
std::int64_t whole_seconds(const struct timespec& time) { return time.tv_sec < 0 ? 0 : time.tv_sec; }

std::expected<std::string, std::string> hash_open_file(int fd) {
  // The deleter frees the context on every way out, including a stop or a failed read.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::string("SHA-256 isn't available"));
  // Left unfilled: zeroing a whole MiB for every file, most of them far smaller, cost the lookup
  // of a big library most of its processor time, and each page of it touched comes back fresh.
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(hash_buffer_size);
  for (;;) {
    // Asked before each read, so a stop ends even a huge file within one buffer, and the partial
    // digest is dropped.
    if (stop_asked_on_this_thread()) return std::unexpected(std::string(read_stopped_text));
    const auto got = ::read(fd, buffer.get(), hash_buffer_size);
    if (got < 0) {
      // A signal interrupted the read before it delivered bytes; nothing was consumed, so reading
      // again loses nothing.
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  // SHA-256 gives 32 bytes, so `length` is 32 and the text has 64 digits; the rest of the array is
  // unset and must stay out.
  return hex_digest(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// Without `near` the five near-match keys are absent altogether; with it they are all present, and
// an unknown track or disc number is written as null.
nlohmann::json link_query_json(const LinkQuery& query) {
  nlohmann::json file = nlohmann::json::object();  // keys in byte order, as every generic object
  file["sha256"] = query.sha256;
  file["size"] = query.size;
  if (query.near) {
    const auto& near = *query.near;
    file["album"] = near.album;
    file["title"] = near.title;
    file["trackNo"] = near.track_no ? nlohmann::json(*near.track_no) : nlohmann::json(nullptr);
    file["disc"] = near.disc ? nlohmann::json(*near.disc) : nlohmann::json(nullptr);
    file["duration"] = std::isfinite(near.duration) ? nlohmann::json(near.duration) : nlohmann::json(nullptr);
  }
  return file;
}

// Accepts two shapes of an answer: an array of exactly four strings, or an object with four named
// string members, where further members are ignored.
std::optional<ServerLink> read_server_link(const nlohmann::json& value) {
  if (value.is_array()) {
    if (value.size() != 4) return std::nullopt;
    for (const auto& member : value)
      if (!member.is_string()) return std::nullopt;
    // Position decides the meaning here: the order must stay that of the fields in ServerLink. The
    // conversions throw on anything but a string, which is why the loop above comes first.
    return ServerLink{value[0], value[1], value[2], value[3]};
  }
  if (!value.is_object()) return std::nullopt;
  ServerLink link;
  const std::pair<const char*, std::string*> members[] = {
      {"sha256", &link.sha256}, {"trackId", &link.track_id}, {"albumId", &link.album_id}, {"how", &link.how}};
  for (const auto& [name, field] : members) {
    const auto found = value.find(name);
    if (found == value.end() || !found->is_string()) return std::nullopt;
    *field = found->get<std::string>();
  }
  return link;
}

}  // namespace

std::expected<std::string, std::string> file_sha256(Library& library, const std::string& path) {
  expect_library_lock_free();
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return std::unexpected(system_error_text(errno));
  const auto size = static_cast<std::int64_t>(before.st_size);
  const auto mtime = whole_seconds(before.st_mtim);
  {
    auto hold = library.conn.lock();
    auto lookup = hold->prepare("SELECT sha256 FROM hashes WHERE path = ?1 AND size = ?2 AND mtime = ?3");
    if (!lookup) return std::unexpected(lookup.error());
    lookup->bind(1, path).bind(2, size).bind(3, mtime);
    const auto found = lookup->step();
    if (!found) return std::unexpected(found.error());
    // A row whose digest isn't text counts as no answer, and the file is hashed anew.
    if (*found && lookup->is_text(0)) return lookup->text(0);
  }
  const auto file = platform::open_regular_file(path, O_RDONLY);
  if (!file.fd) return std::unexpected(file.error);
  // Taken before the first read: with a modification second of 100, a start at 100 leaves the
  // digest unstored, a start at 101 stores it. A clock read after a long hashing would wrongly
  // pass the first case.
  const std::int64_t hashing_began = ::time(nullptr);
  auto digest = hash_open_file(file.fd.get());
  if (!digest) return digest;
  // A file whose last-modified second had not ended may still be written again within it at the
  // same size: a hash kept under that size and time could answer for other bytes.
  if (mtime >= hashing_began) return digest;
  auto hold = library.conn.lock();
  auto store = hold->prepare("INSERT OR REPLACE INTO hashes (path, size, mtime, sha256) VALUES (?1, ?2, ?3, ?4)");
  if (!store) return std::unexpected(store.error());
  // Stores the size and time read before hashing, so a file rewritten meanwhile with another size
  // or time misses this row next time.
  store->bind(1, path).bind(2, size).bind(3, mtime).bind(4, *digest);
  if (auto stored = store->run(); !stored) return std::unexpected(stored.error());
  return digest;
}

std::string link_request_body(const std::vector<LinkQuery>& files) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& file : files) list.push_back(link_query_json(file));
  return nlohmann::json{{"files", std::move(list)}}.dump();
}

std::optional<std::vector<ServerLink>> read_server_links(std::string_view body) {
  // Parsing with exceptions off gives a discarded value for malformed text instead of throwing.
  const auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto links = value.find("links");
  if (links == value.end() || !links->is_array()) return std::nullopt;
  std::vector<ServerLink> read;
  read.reserve(links->size());
  for (const auto& element : *links) {
    auto link = read_server_link(element);
    // One bad element rejects the whole list, so a caller never takes a partial list for a full
    // one.
    if (!link) return std::nullopt;
    read.push_back(std::move(*link));
  }
  return read;
}

std::expected<std::vector<ServerLink>, LinkError> post_links(const std::string& base, const Session* session,
                                                             std::vector<LinkQuery> files) {
  std::vector<ServerLink> answers;
  // For 2500 files the batches are 0–999, 1000–1999 and 2000–2499; for none the loop doesn't run
  // and the result is an empty list, not an error.
  for (std::size_t start = 0; start < files.size(); start += link_batch_size) {
    const auto end = std::min(files.size(), start + link_batch_size);
    const std::vector<LinkQuery> batch(files.begin() + static_cast<std::ptrdiff_t>(start),
                                       files.begin() + static_cast<std::ptrdiff_t>(end));
    auto answer = server_request(base, "POST", "/api/library/link", {{"content-type", "application/json"}},
                                 link_request_body(batch), session);
    if (!answer) return std::unexpected(LinkError::failed(answer.error()));
    // Must come before the general status test, which would turn a 401 into an ordinary failure.
    if (answer->status == 401) return std::unexpected(LinkError::signed_out());
    if (answer->status != 200) return std::unexpected(LinkError::failed(fmt::format("The server answered {}", answer->status)));
    if (auto links = read_server_links(answer->body))
      answers.insert(answers.end(), std::make_move_iterator(links->begin()), std::make_move_iterator(links->end()));
  }
  return answers;
}

std::expected<std::set<std::string>, std::string> lookup_online_copies(
    const std::string& base, const Session& session, const std::vector<std::pair<std::string, std::int64_t>>& files) {
  std::vector<LinkQuery> queries;
  queries.reserve(files.size());
  for (const auto& [sha256, size] : files) queries.push_back(LinkQuery{sha256, size, std::nullopt});
  auto links = post_links(base, &session, std::move(queries));
  if (!links) {
    // A signed-out error carries an empty sentence, so the general wording below would end at its
    // colon.
    if (links.error().is_signed_out()) return std::unexpected(std::string("Sign in again to check your Kestle"));
    return std::unexpected("Couldn't check your Kestle: " + links.error().sentence);
  }
  std::set<std::string> held;
  // Near copies are passed over, and files with the same bytes share one entry in the set.
  for (const auto& link : *links)
    if (link.how == "hash") held.insert(link.sha256);
  return held;
}

std::string server_error_message(const ServerAnswer& answer) {
  const std::string text = encode_utf8(decode_utf8_lossy(answer.body));
  // Used as a view into `text`, which therefore has to outlive it; what is returned is a copy.
  const auto trimmed = trim_unicode_space(text);
  const auto value = nlohmann::json::parse(trimmed, nullptr, false);
  if (!value.is_discarded() && value.is_object()) {
    const auto error = value.find("error");
    if (error != value.end() && error->is_string()) return error->get<std::string>();
  }
  // Reached also by JSON without an "error" string, which is then shown whole. A blank body with
  // status 503 gives "The server answered 503".
  if (!trimmed.empty()) return std::string(trimmed);
  return fmt::format("The server answered {}", answer.status);
}

void report_waiting(std::string_view work, std::string_view sentence) {
  // The line is built whole and written in one call, so that output from other threads doesn't
  // land in its middle.
  const auto line = fmt::format("{} waits: {}\n", work, sentence);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace sonvella
