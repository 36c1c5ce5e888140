// The ripper's commands: `load_disc` (the disc stays in AppState), `drives`, `cover` (covers cached
// in the loaded disc), `start_rip` with `stop` and `skip_track`, `rip_record` (the latest rip as the
// program keeps it), `eject` and `account`.
#pragma once

#include <string>

#include "apps/ripper/commands/folder_upload.h"
#include "apps/ripper/commands/ripper_host.h"
#include "apps/ripper/core/coverart.h"

namespace sonvella::ripper {

// "data:image/png;base64,…" for bytes that begin 89 50 4E 47 (and are more than 3 long), else
// "data:image/jpeg;base64,…"; standard Base64 with padding.
std::string cover_data_url(const ImageBytes& bytes);

// Hands over the commands above. The host keeps AppState for the program's whole run; a finished
// rip's upload calls `upload_hooks` as the `upload` command's does.
void add_ripper_commands(const AddRipperCommand& add, FolderUploadHooks upload_hooks);

}  // namespace sonvella::ripper
