// The local library API's routes that change things: tag edits, covers, MusicBrainz matches and
// their undo, stars of local items, and the requests for the service that carry local ids (an
// online album's deletion, playlists). Each answers a reply, or none to let the router forward the
// request unchanged. They run on the request's thread, take the library lock only for short reads
// and hold no lock across the network or a tag edit.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "apps/desktop/library/api/api_shared.h"

namespace sonvella {

struct WebRequest;

// Everything a route reads of its request: the segments are those of the path.
struct EditRouteCall {
  const ListingContext& context;
  const WebRequest& request;
  const std::vector<std::string_view>& segments;
};

std::optional<LocalReply> delete_online_album(const EditRouteCall& call);   // DELETE api/library/albums/{online}
std::optional<LocalReply> playlist_with_local_ids(const EditRouteCall& call);  // PUT/POST api/playlists…
std::optional<LocalReply> album_match_state_reply(const EditRouteCall& call);  // suggestions, match/reject
std::optional<LocalReply> put_album_art(const EditRouteCall& call);            // PUT …/art
std::optional<LocalReply> album_art_from_release(const EditRouteCall& call);   // PUT …/art/from-release
std::optional<LocalReply> album_art_from_option(const EditRouteCall& call);    // PUT …/art/from-option
std::optional<LocalReply> match_album(const EditRouteCall& call);              // POST …/match
std::optional<LocalReply> search_releases(const EditRouteCall& call);          // POST …/match/search
std::optional<LocalReply> find_releases(const EditRouteCall& call);            // POST …/match/find
std::optional<LocalReply> undo_album_edit(const EditRouteCall& call);          // POST …/match/undo
std::optional<LocalReply> patch_local_album(const EditRouteCall& call);        // PATCH api/library/albums/{local}
std::optional<LocalReply> patch_local_track(const EditRouteCall& call);        // PATCH api/library/tracks/{local}
std::optional<LocalReply> star_local_item(const EditRouteCall& call);          // PUT/DELETE api/stars/{kind}/{local}

}  // namespace sonvella
