// Making and removing on a card: folders, empty files, and removal of a file, a link or a folder.
// Everything is reached beneath the card and removal never follows a link. Any thread (the task
// pool); no lock; failures are the bridge's texts.
#pragma once
#include <expected>
#include <string>

#include "apps/desktop/cards/card_paths.h"

namespace sonvella {

// Makes the folder and every missing one above it; folders already there (links to folders too)
// count as made. A file on the way fails with the text of EEXIST, "NotReadableError: File exists".
std::expected<void, std::string> make_card_folder(const ResolvedCardPath& path);

// Creates an empty file when nothing is there (links followed); leaves anything there untouched.
// Missing folders above it are not made ("NotFoundError").
std::expected<void, std::string> touch_card_file(const ResolvedCardPath& path);

// Removes the entry, looked at without following a link. A folder goes only when empty unless
// `recursive` ("InvalidModificationError" with the system's text otherwise); links below it are
// removed as links. The card folder itself: "NotAllowedError: Won't remove the card itself".
std::expected<void, std::string> remove_card_entry(const ResolvedCardPath& path, bool recursive);

}  // namespace sonvella
