// Repeating local edits on the online copies the links pair with the edited tracks: album and track
// tag edits, a new cover, an applied release match and the undo of an album's newest edit. Pushes
// run one at a time, in the order they were started, on one thread of their own; a push that fails
// writes one line to standard error and is not tried again.
#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/track_query.h"
#include "apps/desktop/service/session.h"

namespace sonvella {

class App;
struct Library;
struct EditPush;

struct AlbumTagsPush { nlohmann::json body; std::string album_id; };
struct TrackTagsPush { nlohmann::json body; std::string track_id; };
struct AlbumCoverPush { std::string album_id; };
struct AlbumMatchPush { std::string album_id; std::string release_mbid; };
struct AlbumResyncPush { std::string album_id; };
using OnlineEditPush = std::variant<AlbumTagsPush, TrackTagsPush, AlbumCoverPush, AlbumMatchPush, AlbumResyncPush>;

// One online album holding linked tracks of a local album: (local, server) track ids in album order.
struct OnlineAlbumGroup {
  std::string server_album_id;
  std::vector<std::pair<std::string, std::string>> tracks;
};

enum class PushResult { changed, unchanged };

// Queues the push with the session and service address of now; dropped when nobody is signed in
// or the library isn't there. Returns at once; any thread.
void start_online_edit_push(App& app, OnlineEditPush push);
// The local library API's `EditPush` as the push of its kind.
OnlineEditPush online_edit_push(const EditPush& push);
// The same with the session, library and address given: queued behind every earlier push.
void queue_album_edit_push(App& app, std::shared_ptr<Library> library, Session session, std::string base,
                           OnlineEditPush push);
// Waits until every queued push has run, then ends the push thread. For tests and the program's exit.
void stop_edit_pushes();
// Push threads started since the process began (one unless stopped between pushes).
std::size_t edit_push_threads_started();

// Sends the push's requests, group by group; the first failure ends it with its text. Takes the
// library lock only for single readings and link updates, never during a request.
std::expected<PushResult, std::string> push_album_edit(Library& library, const Session& session, const std::string& base,
                                                       const OnlineEditPush& push);

// The album's rows in album order and its online groups in order of first appearance.
std::pair<std::vector<TrackRow>, std::vector<OnlineAlbumGroup>> album_tracks_with_links(Library& library,
                                                                                       const Session& session,
                                                                                       const std::string& album_id);

// The keys of `keys` whose local extra tag differs from the online "extra" member, with the local
// value (null for one removed here).
nlohmann::json changed_extra_tags(const ExtraTags& tags, const nlohmann::json& online_extra,
                                  const std::vector<std::string>& keys);

}  // namespace sonvella
