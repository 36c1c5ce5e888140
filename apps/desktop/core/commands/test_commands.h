// Commands that exist only when SONVELLA_TEST_COMMANDS=1, so that tests can drive the bridge's
// transport (events, raw bytes) before the commands that really use it exist.
#pragma once

namespace sonvella {

class CommandTable;
void add_test_commands(CommandTable& table);

}  // namespace sonvella
