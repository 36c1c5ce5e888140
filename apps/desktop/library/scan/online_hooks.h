// Where putting music online hooks into the library: `EditPush`, one change to a local album or
// track that the local library API hands on so that it reaches the album's online copy, and the
// hooks the wiring installs (the online worker, the step after each scan pass, the edit push).
#pragma once
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace sonvella {

class App;
struct Library;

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

// Work that putting music online adds to the library once it exists: starting its upload worker
// (once per process), the automatic online step after every scan pass and the push of a local
// edit to the album's online copy (start_album_edit_push). All optional.
struct LibraryOnlineHooks {
  std::function<void(App&)> start_online_worker;
  std::function<void(App&, Library&)> after_scan_pass;
  std::function<void(App&, const EditPush&)> start_album_edit_push;
};
void install_library_online_hooks(LibraryOnlineHooks hooks);
LibraryOnlineHooks library_online_hooks();

}  // namespace sonvella
