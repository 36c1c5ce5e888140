// The page's commands for putting music online: online_start, online_cancel, online_retry,
// online_decide, online_set_auto, online_auto_folders, online_summary and online_status.
#pragma once

namespace sonvella {

class CommandTable;

void add_online_commands(CommandTable& table);

}  // namespace sonvella
