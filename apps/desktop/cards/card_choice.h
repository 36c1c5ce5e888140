// Choosing a player's card: the parent rule of card folders (a mount point, the root of a drive,
// has no parent) and the search for a folder above a card that already holds a card's sync state.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace sonvella {

// The folder text without its last name ("/media/CARD/Music/" -> "/media/CARD"; "/a" -> "/"), or
// none for "/", the empty text, a single relative name and a mount point. Reads mountinfo.
std::optional<std::string> card_parent(std::string_view folder);

// The nearest folder strictly above `folder` whose ".sonvella/sync.json" is a regular file (links
// followed), as the leading part of `folder`'s text; none when there is none up to the drive's
// root or anything fails. One stat per ancestor. Any thread; no lock.
std::optional<std::string> find_sync_root(std::string_view folder);

}  // namespace sonvella
