// The shell's own commands: desktop information, the service address, AutoPlay, settings, the
// update check and the audio-output pair.
#pragma once

namespace sonvella {

class CommandTable;
void add_shell_commands(CommandTable& table);

}  // namespace sonvella
