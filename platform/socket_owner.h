// Who made the socket listening at an abstract Unix socket name, learnt without connecting to it
// (a connection is itself a message to whoever listens).
#pragma once
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string_view>

namespace sonvella::platform {

// The user id of the process that made the socket listening at the abstract name `name` (without
// its leading zero byte); none when nothing listens there. An error when the system can't be
// asked. Made is not listened: a socket passed to another user's process before it listens
// counts as its maker's, so a peer that answers must still be checked once connected.
std::expected<std::optional<uid_t>, int> abstract_listener_owner(std::string_view name);

}  // namespace sonvella::platform
