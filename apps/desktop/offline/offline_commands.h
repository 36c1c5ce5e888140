// The page's commands of offline copies (folder, save, list, remove), file downloads and
// read-by-chunks streams.
#pragma once

namespace sonvella {

class CommandTable;

void add_offline_commands(CommandTable& table);

}  // namespace sonvella
