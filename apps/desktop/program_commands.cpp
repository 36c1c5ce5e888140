// The program's command table: each module adds the commands it has built.
#include <cstdlib>
#include <string_view>

#include "apps/desktop/core/commands/test_commands.h"
#include "apps/desktop/library/library_commands.h"
#include "apps/desktop/program_core.h"
#include "apps/desktop/service/own/own_sign_in.h"
#include "apps/desktop/service/service_commands.h"
#include "apps/desktop/shell/shell_commands.h"
#include "apps/ripper/commands/ripper_commands.h"

namespace sonvella {

CommandTable make_command_table() {
  CommandTable table;
  add_shell_commands(table);
  add_service_commands(table);
  add_library_commands(table);
  add_own_commands(table);
  ripper::add_ripper_commands(table);
  if (const char* test = std::getenv("SONVELLA_TEST_COMMANDS"); test && std::string_view(test) == "1")
    add_test_commands(table);
  return table;
}

}  // namespace sonvella
