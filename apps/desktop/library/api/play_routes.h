// The player's requests about music on this computer: play reports, lyrics and radios of local
// tracks and albums. A local track linked to a Kestle track is reported, looked up and used as a
// radio seed under its Kestle id; an unlinked one is answered here, since the service has never
// heard of it.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "apps/desktop/library/api/api_shared.h"
#include "apps/desktop/service/proxy/router.h"

namespace sonvella {

// POST /api/plays. A body whose `trackId` is a local id: forwarded with the linked Kestle id in its
// place and the query kept (the service's answer relayed unchanged), or answered 200 {"ok": true}
// when unlinked or when the service gives no answer. Any other body is not handled, so the router
// forwards it as it is. Request thread; takes the library lock only to read the links; blocks on
// the network when forwarding.
std::optional<LocalReply> local_play_report(const ListingContext& context, const LocalApiRequest& request);

// Any request on /api/library/tracks/{local id}/lyrics and the paths below it, given the path's
// segments. Linked: forwarded to the Kestle track's lyrics with the same method, sub-path and body
// (not the query); not handled when the service gives no answer, so the router's offline handling
// applies. Unlinked: GET is 404 "No lyrics for this song yet" (`not_found`), the rest 400 "Lyrics
// are for music in your Kestle. Add this album to the Kestle first." (`local`). Same threading as
// above.
std::optional<LocalReply> local_track_lyrics(const ListingContext& context, const LocalApiRequest& request,
                                             const std::vector<std::string_view>& segments);

// The query of GET /api/radio with each linked local track id (`track` seed, `exclude` list) and
// linked local album id (`album` seed) put as its Kestle id; other pieces and unlinked ids stay
// as they are. None when nothing changed. Pure.
std::optional<std::string> radio_query_for_service(std::string_view query, const LinkIndex& index);

// GET /api/radio whose query names a linked local track or album: forwarded with the Kestle ids
// (the service's answer relayed unchanged). Otherwise not handled, so the router forwards it as it
// is. Same threading as above.
std::optional<LocalReply> local_radio(const ListingContext& context, const LocalApiRequest& request);

// True for the lyrics paths above with a local track id (what `local_track_lyrics` answers).
bool is_local_lyrics_path(const std::vector<std::string_view>& segments);

}  // namespace sonvella
