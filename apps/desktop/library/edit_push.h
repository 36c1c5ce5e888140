// `EditPush`: one change to a local album or track that the local library API hands to putting
// music online, so that the change reaches the album's online copy; and the hook that does it.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace sonvella {

class App;

struct EditPush {
  enum class Kind { album_tags, track_tags, art, match, undo };
  Kind kind = Kind::album_tags;
  nlohmann::json changes;    // album_tags, track_tags: the PATCH body
  std::string album_id;      // album_tags (after the edit), art, match (after the match), undo
  std::string track_id;      // track_tags
  std::string release_mbid;  // match: the request's "releaseMbid", empty when absent
};

// Starts the push through the hook putting music online installs (LibraryOnlineHooks); does nothing
// until it is installed. Returns at once; the push runs in the background. Any thread, no lock held.
void start_album_edit_push(App& app, const EditPush& push);

}  // namespace sonvella
