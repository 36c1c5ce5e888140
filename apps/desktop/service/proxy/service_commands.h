// The service connection's own commands: desktop information (which server, signed in or not, the
// own server in use) and the choice of another service address.
#pragma once

namespace sonvella {

class CommandTable;
void add_service_commands(CommandTable& table);

}  // namespace sonvella
