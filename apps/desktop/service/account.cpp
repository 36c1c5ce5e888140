/*
 * Derives a short, stable name for an account and builds folder paths from it. The server address
 * is normalised before hashing, so spellings that normalise alike share one folder.
 */
#include "apps/desktop/service/account.h"

#include <openssl/sha.h>

#include "apps/desktop/core/app.h"
#include "apps/desktop/service/service_address.h"
#include "apps/desktop/service/session.h"

namespace sonvella {
namespace {

std::filesystem::path or_current(const std::filesystem::path& folder) { return folder.empty() ? "." : folder; }

}  // namespace

std::string hex_digest(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Plain char may be signed: without the cast, byte 0xE9 would shift to a negative index. With
    // it, the text is "e9".
    const auto byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

std::string sha1_digest(std::string_view bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string account_key(const Session& session) {
  // The line feed keeps the two parts apart, so moving characters from one to the other changes
  // the hashed text.
  const std::string identity = normalize_server_url(session.server) + "\n" + session.username;
  return hex_digest(sha1_digest(identity)).substr(0, 16);
}

std::filesystem::path offline_dir(const App& app, const Session& session) {
  return or_current(app.folders().data) / "offline" / account_key(session);
}

std::filesystem::path api_cache_dir(const App& app, const Session& session) {
  return or_current(app.folders().cache) / "api" / account_key(session);
}

}  // namespace sonvella
