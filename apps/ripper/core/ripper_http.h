// How the ripper reaches outside services: its own User-Agent, the agent it builds for MusicBrainz
// and cover art, and the services' addresses (settings of the build, overridden by the
// environment so that tests point them at loopback fakes).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/http_agent.h"

namespace sonvella::ripper {

// "SonvellaCDRipper/0.3.0 ( https://sonvella.com/cd-ripper )": the ripper's own version, not the
// desktop program's.
std::string ripper_user_agent();

// `config` with its User-Agent replaced by the ripper's; nothing else changes.
HttpAgentConfig apply_ripper_user_agent(HttpAgentConfig config);

// The configuration of `ripper_agent`: the ripper's User-Agent, 30 s for a whole request, up to 10
// redirects followed (http and https only), no proxy.
HttpAgentConfig ripper_agent_config();

// A new agent of its own (never shared) with `ripper_agent_config`.
std::unique_ptr<HttpAgent> ripper_agent();

// The services the ripper asks, each without a trailing slash.
struct LookupAddresses {
  std::string musicbrainz;  // the web service's root, path "/ws/2"
  std::string cover_art;    // the Cover Art Archive's root
  std::string ctdb;         // the CUETools database's lookup endpoint, path "/lookup2.php"
};

// The public addresses, each replaced by SONVELLA_MUSICBRAINZ_URL, SONVELLA_COVER_ART_URL or
// SONVELLA_CTDB_URL when set and not empty. `environment` defaults to the process's.
LookupAddresses lookup_addresses(const std::function<const char*(const char*)>& environment = nullptr);

}  // namespace sonvella::ripper
