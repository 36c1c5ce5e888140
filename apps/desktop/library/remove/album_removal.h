// Taking a local album off the computer: its files, the folders that hold nothing else of the
// library and the tracks' kept copies go to the Trash (after proving, when asked, that every song
// is in the user's Kestle), folders left empty are cleared away, the album's rows leave library.db
// in one transaction, the offline index forgets the copies of removed tracks, and the page is told.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sonvella {

class App;

// Removes the album `id` (a local album, or an online album's linked local tracks of the signed-in
// account) and answers the ids of every track found for it, in album order, missing ones too.
// Takes `edit_lock` from planning to commit and the library lock only around statements; the
// caller holds neither. Blocking (Trash, hashing, the service). On failure nothing of the library
// changed, and no file moved unless the database failed after the move (the rows then go at the
// next scan). Failures: "The library isn't ready", "None of this album's files are in your
// folders", the Kestle check's sentences, "Couldn't move the files to the Trash: …", the
// database's text.
std::expected<std::vector<std::string>, std::string> remove_from_library(App& app, std::string_view id,
                                                                         bool keep_in_kestle);

}  // namespace sonvella
