// Which server is the service: the address in effect, the canonical form of any address, and the
// user's choice of another address.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sonvella {

class App;
namespace platform { class SecretStore; }

// Trims white space, drops trailing "/", and puts "https://" in front unless the text starts
// with "http://" or "https://" (lower case). Never fails.
std::string normalize_server_url(std::string_view address);

// The service address now in effect, normalised: SONVELLA_SERVER when it is set and not blank,
// else the stored account's server (token or not), else desktop.json's server, else the built-in
// address. Read afresh on every call; never fails.
std::string server_base_url(const App& app);

// Stores another service address in desktop.json (none, or the built-in address, stores none)
// and answers the address now in effect. Fails with "Sign out first" while an account with its
// token is stored (desktop.json untouched), or with the text of a failed write.
std::expected<std::string, std::string> set_server(const App& app, platform::SecretStore& secrets,
                                                   const std::optional<std::string>& server);

}  // namespace sonvella
