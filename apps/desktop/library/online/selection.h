// `Selection`, what the page asks to put online or to sum up (albums, a folder, everything), its
// reading from the command's argument, and the track rows it names.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/track_query.h"
#include "apps/desktop/library/database/sqlite.h"

namespace sonvella {

struct Selection {
  std::vector<std::string> albums;
  std::optional<std::string> folder;
  bool all = false;
};

// An object {albums?, folder?, all?} (other keys ignored) or an array [albums, folder, all?].
// Failure: why it isn't a Selection.
std::expected<Selection, std::string> read_selection(const nlohmann::json& value);

// Every track for `all`; else the folder's tracks, then each album's in album order (a track named
// twice comes twice). Never fails: a query that fails adds nothing. The caller holds the library lock.
// `fields`: RowFields::for_albums when only ids, album ids, sizes and flags are read (queueing and
// summing up a whole library read half as much).
std::vector<TrackRow> selection_tracks(sql::Database& conn, const Selection& selection,
                                       RowFields fields = RowFields::whole);

}  // namespace sonvella
