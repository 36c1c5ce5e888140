// The page's commands around removing a local album: the preview of what a removal would move, the
// removal itself, and the check of how much of the album is already in the user's Kestle.
#pragma once

namespace sonvella {

class CommandTable;

// library_remove_preview (inline), library_remove_album and library_kestle_check (tasks).
void add_remove_commands(CommandTable& table);

}  // namespace sonvella
