// The program's command table: each module adds the commands it has built.
#include <cstdlib>
#include <string_view>

#include "apps/desktop/cards/card_commands.h"
#include "apps/desktop/core/commands/test_commands.h"
#include "apps/desktop/library/library_commands.h"
#include "apps/desktop/library/online/online_commands.h"
#include "apps/desktop/library/online/worker.h"
#include "apps/desktop/library/tags/tag_reader.h"
#include "apps/desktop/offline/offline_commands.h"
#include "apps/desktop/offline/streams.h"
#include "apps/desktop/program_core.h"
#include "apps/desktop/program_ripper.h"
#include "apps/desktop/service/own/own_sign_in.h"
#include "apps/desktop/service/proxy/service_commands.h"
#include "apps/desktop/shell/plugin_commands.h"
#include "apps/desktop/shell/shell_commands.h"

namespace sonvella {
namespace {

// fs_tags reads with the library's tag reader; the card bridge lies below the library, so the
// reader is handed in here.
std::expected<CardTags, std::string> read_card_tags_with_library(const std::filesystem::path& open_path,
                                                                 std::string_view name) {
  auto tags = read_tags(open_path, std::filesystem::path(std::string(name)));
  if (!tags) return std::unexpected(tags.error());
  return CardTags{tags->title, tags->artist, tags->album, tags->album_artist,
                  tags->track_no, tags->disc_no, tags->duration, tags->sonvella};
}

// fs_write_stream reads the service's streams, which lie above the card bridge.
std::expected<void, std::string> read_stream_for_card(App& app, std::uint64_t stream, Bytes& chunk,
                                                     const std::function<bool()>& stopped) {
  const auto streams = app.state<Streams>();
  if (!streams) return std::unexpected(std::string("That download is closed"));
  return stream_read_into(*streams, stream, chunk, stopped);
}

}  // namespace

CommandTable make_command_table() {
  CommandTable table;
  add_shell_commands(table);
  add_plugin_commands(table);
  add_service_commands(table);
  add_library_commands(table);
  add_offline_commands(table);
  add_online_commands(table);
  add_own_commands(table);
  // A file put online from a rip may be one the library holds, asked about before the Kestle had
  // it: the online worker asks about every unlinked track again.
  add_ripper_commands_to(table, {[] {
                           forget_online_lookup();
                           wake_online_worker();
                         }});
  add_card_commands(table, read_card_tags_with_library, read_stream_for_card);
  if (const char* test = std::getenv("SONVELLA_TEST_COMMANDS"); test && std::string_view(test) == "1")
    add_test_commands(table);
  return table;
}

}  // namespace sonvella
