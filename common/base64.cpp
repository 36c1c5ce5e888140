/*
 * Encodes bytes as Base64 with OpenSSL's block encoder, writing straight into a string sized
 * beforehand.
 */
#include "common/base64.h"

#include <openssl/evp.h>

namespace sonvella {

std::string encode_base64(std::span<const unsigned char> bytes) {
  if (bytes.empty()) return {};
  // Every started group of 3 bytes takes 4 characters, so 4 bytes need 8. The encoder's closing
  // NUL lands on the string's own terminator.
  std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(written));
  return encoded;
}

}  // namespace sonvella
