// The program's identity as the build gives it.
#pragma once
#include <string_view>

namespace sonvella {

inline constexpr std::string_view product_name = "Sonvella";
inline constexpr std::string_view app_version = "0.4.74";
// The service's server under https with no path: the last fallback of the service address.
inline constexpr std::string_view builtin_server_url = "https://kestle.sonvella.com";
// The maker's web site, named in the User-Agent text.
inline constexpr std::string_view maker_site_url = "https://sonvella.com";

}  // namespace sonvella
