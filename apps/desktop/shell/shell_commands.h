// The shell's own commands: AutoPlay, settings, the page's lasting settings, the update check and
// the audio-output pair.
#pragma once

namespace sonvella {

class CommandTable;
void add_shell_commands(CommandTable& table);

}  // namespace sonvella
