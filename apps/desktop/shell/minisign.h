// Checking minisign signatures with libsodium: the pure ("Ed") and the prehashed ("ED") forms,
// and the global signature that vouches for the trusted comment.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace sonvella {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public-key file (an "untrusted comment:" line, then the key line) or the bare key line.
// Failure: why it isn't a minisign public key.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Checks `signature_file` (the four lines of a .minisig file) over `data`. Succeeds only when the
// key ids match, the signature holds over the data (hashed with BLAKE2b-512 first for "ED"), and
// the global signature holds over the signature and the trusted comment. Failure: which check failed.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, std::span<const std::uint8_t> data,
                                                 std::string_view signature_file);

// Standard Base64 (with padding) to bytes. Failure: the text isn't Base64.
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace sonvella
