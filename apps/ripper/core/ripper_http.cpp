/*
 * Builds the agent and the service addresses for the ripper's web requests, with fresh values from
 * each call and no state kept between calls.
 */
#include "apps/ripper/core/ripper_http.h"

#include <cstdlib>

namespace sonvella::ripper {
namespace {

// Strips every slash at the end, so a value ending in "//" loses both.
std::string without_trailing_slash(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

}  // namespace

std::string ripper_user_agent() { return "SonvellaCDRipper/0.3.0 ( https://sonvella.com/cd-ripper )"; }

HttpAgentConfig apply_ripper_user_agent(HttpAgentConfig config) {
  config.user_agent = ripper_user_agent();
  return config;
}

HttpAgentConfig ripper_agent_config() {
  HttpAgentConfig config = apply_ripper_user_agent({});
  config.total_timeout = std::chrono::seconds(30);
  config.max_redirects = 10;
  return config;
}

std::unique_ptr<HttpAgent> ripper_agent() { return std::make_unique<HttpAgent>(ripper_agent_config()); }

LookupAddresses lookup_addresses(const std::function<const char*(const char*)>& environment) {
  // A null or empty variable falls back to the public address, and the chosen text loses its end
  // slashes either way. An `environment` without a target means the process's own variables.
  const auto setting = [&environment](const char* name, const char* fallback) {
    const char* value = environment ? environment(name) : std::getenv(name);
    return without_trailing_slash(value && *value ? value : fallback);
  };
  return {
      .musicbrainz = setting("SONVELLA_MUSICBRAINZ_URL", "https://musicbrainz.org/ws/2"),
      .cover_art = setting("SONVELLA_COVER_ART_URL", "https://coverartarchive.org"),
      .ctdb = setting("SONVELLA_CTDB_URL", "http://db.cuetools.net/lookup2.php"),
  };
}

}  // namespace sonvella::ripper
