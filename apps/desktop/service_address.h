// Which server is the service: the address in effect and the canonical form of any address.
#pragma once
#include <string>
#include <string_view>

namespace sonvella {

class App;

// Trims white space, drops trailing "/", and puts "https://" in front unless the text starts
// with "http://" or "https://" (lower case). Never fails.
std::string normalize_server_url(std::string_view address);

// The service address now in effect, normalised: SONVELLA_SERVER when it is set and not blank,
// else the built-in address. Read afresh on every call.
std::string server_base_url(App& app);

}  // namespace sonvella
