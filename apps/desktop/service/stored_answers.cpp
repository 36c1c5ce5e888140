/*
 * Keeps the last stored body for each account and request key in a file of its own. Storing and
 * reading both build the path with api_cache_path, so a read finds what an earlier store with the
 * same session and key left.
 */
#include "apps/desktop/service/stored_answers.h"

#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "apps/desktop/service/account.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"

namespace sonvella {

std::filesystem::path api_cache_path(const App& app, const Session& session, std::string_view key) {
  // The hash gives each key a name of 40 hex digits, so slashes, question marks or a long query in
  // it can't shape the path.
  return api_cache_dir(app, session) / (hex_digest(sha1_digest(key)) + ".json");
}

void store_api_answer(const App& app, const Session& session, std::string_view key, std::string_view body) {
  // An oversized body returns before any file is touched, so an older answer for the key stays
  // readable.
  if (body.size() > max_stored_answer) return;
  // Each store writes its own temporary file, so two threads storing one key can't interleave bytes.
  static std::atomic<std::uint64_t> next_store{0};
  const std::string suffix = fmt::format(".{}-{}.part", ::getpid(), next_store.fetch_add(1));
  auto file = platform::AtomicFile::open(api_cache_path(app, session, key), suffix);
  if (!file || !file->write(body)) return;
  (void)file->commit();
}

std::optional<std::string> read_api_answer(const App& app, const Session& session, std::string_view key) {
  return platform::read_regular_file(api_cache_path(app, session, key));
}

}  // namespace sonvella
