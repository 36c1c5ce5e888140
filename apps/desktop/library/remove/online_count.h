// How much of a local album is already in the user's Kestle: its songs, those the service holds
// byte for byte and that wait for no upload, and those in the upload queue. The removal's
// safeguard for "keep it in my Kestle" and the answer of library_kestle_check.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/track_query.h"
#include "apps/desktop/service/session.h"

namespace sonvella {

struct Library;

struct OnlineCounts {
  std::uint64_t songs = 0;
  std::uint64_t in_kestle = 0;
  std::uint64_t uploading = 0;
  // The local album of the first track counted; empty when none was: what adding them selects.
  std::string local_album_id;
  bool operator==(const OnlineCounts&) const = default;
};

// {"songs","inKestle","uploading","localAlbumId"} (null without tracks), in this order.
nlohmann::ordered_json online_counts_json(const OnlineCounts& counts);

// Counts the tracks: a track is in the Kestle when it is present (not missing, not a placeholder),
// its file's SHA-256 is among those the service holds ("hash") and it has no upload-queue row of
// the account. Asks the service once (in batches) and only when some file could be hashed. Takes
// the library lock briefly for the queue and inside each hash look-up; the caller must not hold it.
// Blocking. Failure: "Sign in again to check your Kestle" or "Couldn't check your Kestle: …".
std::expected<OnlineCounts, std::string> count_album_online(Library& library, const Session& session,
                                                            const std::string& base, const std::vector<TrackRow>& tracks);

// The count for the local tracks the album id stands for (a local album, or the tracks linked to an
// online album of the account). Same locking and failures as count_album_online.
std::expected<OnlineCounts, std::string> check_album_online(Library& library, const Session& session,
                                                            const std::string& base, std::string_view album_id);

}  // namespace sonvella
