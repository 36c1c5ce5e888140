// Taking an offline copy off the computer: its files to the Trash, its links dropped, its folder
// removed when nothing else is left in it. The index is the caller's to change.
#pragma once
#include <expected>
#include <string>

#include "apps/desktop/service/offline_index.h"
#include "apps/desktop/service/session.h"

namespace sonvella {

class App;

// Failure: "Couldn't move the files to the Trash: {}" (then nothing was changed). Blocks on the
// Trash; takes no lock of its own (each unlink takes the library lock).
std::expected<void, std::string> remove_offline_copy(App& app, const Session& session, const OfflineAlbum& album);

}  // namespace sonvella
