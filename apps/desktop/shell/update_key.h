// The public key that every update package must be signed with: Base64 of a minisign public-key
// file (its comment line, then the key line). The one place the build sets it; the release team
// keeps the matching secret key.
#pragma once
#include <string_view>

namespace sonvella {

inline constexpr std::string_view update_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjA4OUI4MUVFMTk3QkE0QgpSV1JMdXBmaEhyaUpJQ2hFV3B0ZTU4VWlhR2VaYmF2dnRkZ3J1bGVjR3dDWHBzZEl5dW1Zd0pibAo=";

}  // namespace sonvella
