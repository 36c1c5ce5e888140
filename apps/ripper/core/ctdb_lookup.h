// The CUETools database lookup of a disc: one request with the disc's TOC text, the answer's
// entries kept when they hold the disc's audio. Runs on a thread of its own beside the
// MusicBrainz lookup; never fails (every problem gives no entries).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/ripper/core/ctdb.h"
#include "apps/ripper/core/drive/toc.h"

namespace sonvella {
class HttpAgent;
}

namespace sonvella::ripper {

struct CtdbLookupOptions {
  std::string endpoint;                          // ".../lookup2.php"
  std::chrono::milliseconds time_limit{20'000};  // the whole request
};
// The endpoint of `lookup_addresses` and the 20 s limit.
CtdbLookupOptions default_ctdb_options();

// "{endpoint}?version=3&ctdb=1&fuzzy=1&metadata=none&toc={ctdb_toc_string}".
std::string ctdb_lookup_url(std::string_view endpoint, const Toc& toc);

// The entries of the answer that hold the disc's audio (entries_for_disc), in the answer's order;
// none on a transport failure, the time limit, a status outside 2xx, a body over 10 MiB. Blocking; any thread.
std::vector<CtdbEntry> ctdb_lookup(const Toc& toc, const CtdbLookupOptions& options);

// The sum of the entries' confidences, the largest u32 when it doesn't fit (never wrapping round
// to a small count).
std::uint32_t ctdb_rips(const std::vector<CtdbEntry>& entries);

}  // namespace sonvella::ripper
