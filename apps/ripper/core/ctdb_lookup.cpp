/*
 * Builds the lookup URL from a disc's TOC text, fetches it in one blocking request, and uses that
 * same text again to pick the entries that fit the disc out of the parsed answer.
 */
#include "apps/ripper/core/ctdb_lookup.h"

#include <algorithm>
#include <limits>

#include "apps/ripper/core/disc_id.h"
#include "apps/ripper/core/ripper_http.h"
#include "common/http_agent.h"
#include "common/text.h"

namespace sonvella::ripper {

CtdbLookupOptions default_ctdb_options() { return {.endpoint = lookup_addresses().ctdb}; }

std::string ctdb_lookup_url(std::string_view endpoint, const Toc& toc) {
  return std::string(endpoint) + "?version=3&ctdb=1&fuzzy=1&metadata=none&toc=" + ctdb_toc_string(toc);
}

std::vector<CtdbEntry> ctdb_lookup(const Toc& toc, const CtdbLookupOptions& options) {
  HttpAgentConfig config = apply_ripper_user_agent({});
  config.total_timeout = options.time_limit;
  config.max_redirects = 10;
  config.max_body_bytes = 10ull * 1024 * 1024;
  HttpAgent agent(config);
  auto answer = agent.fetch({.url = ctdb_lookup_url(options.endpoint, toc)});
  // A failed transfer and a bad status both give the empty list, so a caller can't tell them from
  // a disc the database doesn't know.
  if (!answer || answer->status < 200 || answer->status > 299) return {};
  // Bytes that aren't valid UTF-8 are replaced here, so the XML parser gets well-formed text.
  const std::string text = encode_utf8(decode_utf8_lossy(answer->body));
  return entries_for_disc(parse_ctdb_xml(text), ctdb_toc_string(toc));
}

std::uint32_t ctdb_rips(const std::vector<CtdbEntry>& entries) {
  std::uint64_t sum = 0;
  for (const auto& entry : entries) sum += entry.confidence;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace sonvella::ripper
