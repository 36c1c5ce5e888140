// What the origin answers a request it turns away: for a browser's page load, a page in the
// program's own look (light or dark, as the system is) that says what happened and how to get in
// now; for a script's call, the same sentence as plain text. The pages name nothing of the run
// (no address, no file), since whoever asks may be anyone.
#pragma once
#include <cstdint>
#include <string_view>

#include "apps/desktop/service/local_reply.h"

namespace sonvella {

enum class Refusal {
  used_address,  // a token that has been used (or was never given out), and no session
  no_session,    // no token and no session: this browser hasn't been let in during this run
  other_run,     // a host name that isn't this run's: a tab or bookmark of an earlier run (421)
};

// The reply: status 403 (421 for other_run), "Cache-Control: no-store", and HTML when `wants_page`.
LocalReply refusal_reply(Refusal refusal, bool wants_page);

// Whether a request with these headers is a browser loading a page (it accepts HTML).
bool wants_page(const HeaderList& headers);

}  // namespace sonvella
