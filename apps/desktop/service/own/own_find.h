// Finding out what answers at an address the user typed: a server of the service, a Jellyfin
// server (perhaps at a shorter address than typed) or a Subsonic-compatible one.
#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace sonvella {

struct FoundServer {
  std::string kind;    // "sonvella", "jellyfin" or "subsonic"
  std::string server;  // the address to use for it
};

// Probes in a fixed order (service, Jellyfin candidates, Subsonic) without credentials; the first
// match wins. Failure: the user's sentence. Blocks on the network; any thread.
std::expected<FoundServer, std::string> own_find_probe(std::string_view address);

}  // namespace sonvella
