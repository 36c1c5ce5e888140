/*
 * Checks a minisign signature over a block of bytes with libsodium's Ed25519 functions. The key
 * text is first parsed into a key id and a public key; verify_minisign then compares the ids,
 * verifies the data, and last verifies the trusted comment. The first step that fails ends the
 * check with its own text, so success means that both the data and the trusted comment were signed
 * with this key.
 */
#include "apps/desktop/shell/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace sonvella {
namespace {

// The lines are views into `text`, which must outlive them. A final line break adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool init_sodium() {
  // sodium_init answers 1 when the library was already started, so only a negative result is a
  // failure. The static keeps the first outcome for the whole run.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  // Four characters carry three bytes, and the extra 3 cover an incomplete last group: 56
  // characters reserve 45 bytes, of which 42 are used.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an `end` pointer, the decoder can succeed after stopping early, so the comparison with
  // the end of the text is what refuses trailing characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected(std::string("isn't Base64"));
  bytes.resize(length);
  return bytes;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  auto lines = split_lines(text);
  std::string_view key_line;
  if (lines.size() == 1) key_line = lines[0];
  else if (lines.size() == 2 && lines[0].starts_with("untrusted comment:")) key_line = lines[1];
  else return std::unexpected(std::string("The public key isn't a minisign key file"));
  auto bytes = decode_base64(key_line);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the
  // offsets 2 and 10 below.
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed")
    return std::unexpected(std::string("The public key isn't an Ed25519 minisign key"));
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, std::span<const std::uint8_t> data,
                                                 std::string_view signature_file) {
  if (!init_sodium()) return std::unexpected(std::string("The signature checker couldn't start"));
  auto lines = split_lines(signature_file);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix))
    return std::unexpected(std::string("The signature isn't a minisign signature"));
  auto signature = decode_base64(lines[1]);
  // Here the layout is 2 bytes of algorithm, 8 of key id and 64 of signature, 74 in all.
  if (!signature || signature->size() != 74) return std::unexpected(std::string("The signature isn't a minisign signature"));
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return std::unexpected(std::string("The signature uses an algorithm this program doesn't know"));
  // The id is only a label that gives a wrong key its own message; the signature check below is
  // what decides.
  if (std::memcmp(signature->data() + 2, key.key_id.data(), 8) != 0)
    return std::unexpected(std::string("The signature was made with another key"));
  const auto* signature_bytes = reinterpret_cast<const unsigned char*>(signature->data() + 10);

  // "ED" signs the BLAKE2b-512 hash of the data, "Ed" (the legacy form) the data itself.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  const unsigned char* message = data.data();
  std::size_t message_size = data.size();
  if (algorithm == "ED") {
    crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
    message = hash;
    message_size = sizeof hash;
  }
  if (crypto_sign_verify_detached(signature_bytes, message, message_size, key.key.data()) != 0)
    return std::unexpected(std::string("The signature doesn't match the file"));

  auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return std::unexpected(std::string("The signature's trusted comment isn't signed"));
  const std::string_view trusted_comment = lines[2].substr(trusted_prefix.size());
  // The second signature covers the 64 bytes of the first followed by the comment's text, without
  // its prefix or line end. This ties the comment to this one signature, so a comment taken from
  // another file fails.
  std::string signed_text(reinterpret_cast<const char*>(signature_bytes), crypto_sign_BYTES);
  signed_text += trusted_comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(),
                                  key.key.data()) != 0)
    return std::unexpected(std::string("The signature's trusted comment was changed"));
  return {};
}

}  // namespace sonvella
