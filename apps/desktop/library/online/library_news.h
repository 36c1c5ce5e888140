// What putting music online tells the page changed, as the payload of its "online" and
// "library-changed" events: {"tracks": [local track ids], "albums": [album ids, local and online]},
// a list too long to name in full sent as null ("many"). The page fetches again what shows those;
// other senders of "library-changed" send null, which names everything.
#pragma once
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sonvella {

// Not thread safe: one thread gathers it, then hands it on.
class LibraryNews {
 public:
  // A track now linked, and the albums it is in (its local album, the online album of its copy;
  // empty ids are left out).
  void add_track(std::string_view track_id, std::string_view local_album, std::string_view online_album);
  // An album of which some tracks, not named, changed.
  void add_album(std::string_view album_id);
  void merge(LibraryNews&& other);
  bool empty() const { return tracks_.empty() && albums_.empty() && !unnamed_tracks_; }
  nlohmann::ordered_json payload() const;

 private:
  std::set<std::string, std::less<>> tracks_;
  std::set<std::string, std::less<>> albums_;
  bool unnamed_tracks_ = false;
};

}  // namespace sonvella
