// Signing in to the user's own Subsonic or Jellyfin server and signing out of it: the exchanges
// with the server and the commands that keep or forget the connection.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "apps/desktop/service/own/own_connection.h"

namespace sonvella {

class App;
class CommandTable;

// The address as stored: Unicode blanks trimmed, trailing "/" removed.
std::string trim_server_address(std::string_view address);

// The exchange that proves the credentials; stores nothing. Failure: the user's sentence. Blocks
// on the network; any thread.
std::expected<OwnServerSession, std::string> own_sign_in_blocking(OwnServerKind kind, std::string_view server,
                                                                  std::string_view username,
                                                                  std::string_view password);
// Ends the program's Jellyfin sign-in on the server; the caller drops the outcome.
void own_sign_out_blocking(const std::string& server, const std::string& device_id, const std::string& token);

// Adds own_find, own_sign_in and own_sign_out as task commands.
void add_own_commands(CommandTable& table);

}  // namespace sonvella
