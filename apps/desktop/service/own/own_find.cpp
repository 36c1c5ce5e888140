/*
 * Sends an address a series of GETs without credentials and names the first kind of server whose
 * answer has the right shape. The typed address gets the first and last question, while the
 * Jellyfin question goes to each of its candidates, so the server handed back may be shorter than
 * the one typed. Whether anything answered at all is remembered across the steps and picks the
 * closing sentence.
 */
#include "apps/desktop/service/own/own_find.h"

#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/service/own/own_credentials.h"
#include "apps/desktop/service/own/own_sign_in.h"
#include "apps/desktop/service/service_request.h"
#include "common/text.h"

namespace sonvella {
namespace {

using nlohmann::json;

// Parses without exceptions: a body that isn't JSON gives a discarded value, which is no object,
// so has_member simply says no.
json parse_body(const ServerAnswer& answer) { return json::parse(answer.body, nullptr, false); }

bool has_member(const json& value, const char* name) { return value.is_object() && value.contains(name); }

// A Jellyfin server is often typed with the address of its web page ("…/web", "…/web/#/home"):
// the part before "/web" is tried first.
std::vector<std::string> jellyfin_candidates(const std::string& base) {
  std::vector<std::string> candidates{base};
  const auto at = base.find("/web");
  if (at != std::string::npos) {
    const std::size_t after = at + 4;
    if (after == base.size() || base[after] == '#' || base[after] == '/')
      candidates.insert(candidates.begin(), base.substr(0, at));
  }
  return candidates;
}

}  // namespace

std::expected<FoundServer, std::string> own_find_probe(std::string_view address) {
  const std::string base = trim_server_address(address);
  bool answered = false;

  if (const auto status = server_request(base, "GET", "/api/auth/status", json_accept_headers(), {}, nullptr)) {
    answered = true;
    // Status 200 alone proves nothing, since a web server may answer any path with a page; the
    // member has to be there too.
    if (status->status == 200 && has_member(parse_body(*status), "signupMode")) return FoundServer{"sonvella", base};
  }

  for (const std::string& candidate : jellyfin_candidates(base)) {
    const auto info = server_request(candidate, "GET", "/System/Info/Public", json_accept_headers(), {}, nullptr);
    if (!info) continue;
    answered = true;
    const json body = parse_body(*info);
    if (info->status != 200 || body.is_discarded()) continue;
    // The null default lets a missing or non-text name end as empty text instead of an exception.
    const json product = body.is_object() ? body.value("ProductName", json()) : json();
    const std::string name = ascii_lower(product.is_string() ? product.get<std::string>() : std::string());
    // Ends the whole probe, so neither a later candidate nor the Subsonic question is tried.
    if (name.find("emby") != std::string::npos)
      return std::unexpected(std::string("Emby isn't supported. Jellyfin, Navidrome and other Subsonic servers are."));
    if (name.find("jellyfin") != std::string::npos ||
        (has_member(body, "Id") && has_member(body, "Version") && has_member(body, "StartupWizardCompleted")))
      return FoundServer{"jellyfin", candidate};
  }

  const std::string ping = fmt::format("/rest/ping.view?v={}&c={}&f=json", subsonic_protocol_version, subsonic_client_name);
  if (const auto answer = server_request(base, "GET", ping, json_accept_headers(), {}, nullptr)) {
    answered = true;
    // The status isn't looked at: a refusal for the lacking credentials still carries the
    // "subsonic-response" envelope, and that is the proof.
    if (has_member(parse_body(*answer), "subsonic-response")) return FoundServer{"subsonic", base};
  }

  if (answered) return std::unexpected(std::string("No Sonvella, Navidrome, Jellyfin or other Subsonic server at that address."));
  return std::unexpected(std::string("Can't reach that address. Check it and your connection."));
}

}  // namespace sonvella
