#include "apps/desktop/library/database/local_ids.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>

#include "common/url.h"

namespace sonvella {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// SHA-1 of `input` into `digest`. A scan makes ids for every row on several threads at once, and
// OpenSSL's one-shot SHA1() looks the digest up again for each call, behind a lock all threads
// share (a tenth of a scan's reading): the digest is fetched once, each thread keeps a context.
void sha1(std::string_view input, unsigned char (&digest)[SHA_DIGEST_LENGTH]) {
  static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                  &EVP_MD_CTX_free);
  if (method && context && EVP_DigestInit_ex2(context.get(), method, nullptr) == 1 &&
      EVP_DigestUpdate(context.get(), input.data(), input.size()) == 1 &&
      EVP_DigestFinal_ex(context.get(), digest, nullptr) == 1)
    return;
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string local_id_hash(const std::vector<std::string_view>& parts) {
  // One buffer and one digest: ids are made for every row of every scan.
  std::string input;
  for (const auto part : parts) {
    input.append(part);
    input.push_back('\0');
  }
  unsigned char digest[SHA_DIGEST_LENGTH];
  sha1(input, digest);
  std::string out;
  out.reserve(24);
  for (int i = 0; i < 12; ++i) {
    out += hex_digits[digest[i] >> 4];
    out += hex_digits[digest[i] & 0x0F];
  }
  return out;
}

std::string track_id_for_path(std::string_view path) {
  return std::string(track_id_prefix) + local_id_hash({path});
}

bool is_local_id(std::string_view id) {
  if (id.size() != 28 || !id.starts_with("loc")) return false;
  for (std::size_t i = 4; i < 28; ++i)
    if (!is_hex_digit(id[i])) return false;
  return true;
}

std::string encode_path_segment(std::string_view segment) {
  return percent_encode(segment, "-._~");
}

std::string join_path_segments(const std::vector<std::string_view>& segments) {
  std::string out;
  for (const auto segment : segments) {
    out += '/';
    out += encode_path_segment(segment);
  }
  return out;
}

}  // namespace sonvella
