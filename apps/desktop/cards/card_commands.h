// The commands of the card bridge: choosing and forgetting players' cards, the removable drives,
// and the file commands (fs_*) that work beneath a chosen card.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "apps/desktop/cards/card_read.h"
#include "apps/desktop/core/commands/command.h"

namespace sonvella {

class App;
class CommandTable;

// Puts the next chunk of an open stream of the service into `chunk` (whose storage is reused):
// empty at its end (the id is then gone), or the stream's failure text. Blocking; any thread. It
// gives up (a failure) once `stopped` answers true: the write the bytes were for was aborted.
using CardStreamReader = std::function<std::expected<void, std::string>(App& app, std::uint64_t stream, Bytes& chunk,
                                                                        const std::function<bool()>& stopped)>;

// card_get, card_forget and card_forget_all run on the main loop; the rest on the task pool.
// `read_tags` serves fs_tags and `read_stream` fs_write_stream (the wiring hands in the library's
// reader and the service's streams, which lie above the card bridge).
void add_card_commands(CommandTable& table, CardTagReader read_tags, CardStreamReader read_stream);

}  // namespace sonvella
