// The commands of the card bridge: choosing and forgetting players' cards, the removable drives,
// and the file commands (fs_*) that work beneath a chosen card.
#pragma once
#include "apps/desktop/cards/card_read.h"

namespace sonvella {

class CommandTable;

// card_get, card_forget and card_forget_all run on the main loop; the rest on the task pool.
// `read_tags` serves fs_tags (the wiring hands in the library's reader).
void add_card_commands(CommandTable& table, CardTagReader read_tags);

}  // namespace sonvella
