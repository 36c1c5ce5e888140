#include "apps/desktop/cards/card_commands.h"

#include <algorithm>
#include <chrono>
#include <future>

#include "apps/desktop/cards/card_choice.h"
#include "apps/desktop/cards/card_look.h"
#include "apps/desktop/cards/card_make.h"
#include "apps/desktop/cards/card_paths.h"
#include "apps/desktop/cards/card_writes.h"
#include "apps/desktop/cards/cards_file.h"
#include "apps/desktop/cards/cards_state.h"
#include "apps/desktop/core/app.h"
#include "apps/desktop/core/commands/command_table.h"
#include "common/numbers.h"
#include "platform/removable_drives.h"

namespace sonvella {
namespace {

using Json = nlohmann::ordered_json;

// The state is registered before any command can run; its absence is a programming error.
Cards& cards_of(const App& app) {
  auto cards = app.state<Cards>();
  if (!cards) throw std::logic_error("state() called before manage() for Cards");
  return *cards;
}

// Decodes `root` and `rel` in that order and resolves them.
std::expected<ResolvedCardPath, std::string> resolve_call(App& app, const CommandCall& call) {
  auto root = read_command_arg<std::string>(call, "root");
  if (!root) return std::unexpected(root.error());
  auto rel = read_command_arg<std::string>(call, "rel");
  if (!rel) return std::unexpected(rel.error());
  return resolve_card_path(cards_of(app), *root, *rel);
}

CommandResult card_get(App& app, const CommandCall& call) {
  auto player = read_command_arg<std::string>(call, "playerId");
  if (!player) return std::unexpected(player.error());
  const auto cards = load_cards(cards_path(app));
  const auto found = cards.find(*player);
  if (found == cards.end()) return Json(nullptr);
  cards_of(app).allow_root(found->second);
  return card_for_path(found->second);
}

CommandResult card_forget(App& app, const CommandCall& call) {
  auto player = read_command_arg<std::string>(call, "playerId");
  if (!player) return std::unexpected(player.error());
  if (auto saved = update_cards(app, [&](PlayerCards& cards) { cards.erase(*player); }); !saved)
    return std::unexpected(saved.error());
  return Json(nullptr);
}

CommandResult card_forget_all(App& app, const CommandCall&) {
  if (auto saved = update_cards(app, [](PlayerCards& cards) { cards.clear(); }); !saved)
    return std::unexpected(saved.error());
  return Json(nullptr);
}

CommandResult card_pick(App& app, const CommandCall& call) {
  auto player = read_command_arg<std::string>(call, "playerId");
  if (!player) return std::unexpected(player.error());
  const auto chosen = app.dialogs().pick_folder("Choose the player's card");
  if (!chosen) return Json(nullptr);
  return use_card_folder(app, cards_of(app), *player, chosen->string());
}

CommandResult card_use(App& app, const CommandCall& call) {
  auto player = read_command_arg<std::string>(call, "playerId");
  if (!player) return std::unexpected(player.error());
  auto path = read_command_arg<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  return use_card_folder(app, cards_of(app), *player, *path);
}

CommandResult card_use_parent(App& app, const CommandCall& call) {
  auto player = read_command_arg<std::string>(call, "playerId");
  if (!player) return std::unexpected(player.error());
  const auto cards = load_cards(cards_path(app));
  const auto found = cards.find(*player);
  if (found == cards.end()) return Json(nullptr);
  const auto parent = card_parent(found->second);
  if (!parent) return Json(nullptr);
  return use_card_folder(app, cards_of(app), *player, *parent);
}

CommandResult card_parent_sync(App& app, const CommandCall& call) {
  auto player = read_command_arg<std::string>(call, "playerId");
  if (!player) return std::unexpected(player.error());
  const auto cards = load_cards(cards_path(app));
  const auto found = cards.find(*player);
  if (found == cards.end()) return Json(nullptr);
  const auto root = find_sync_root(found->second);
  return root ? Json(card_text(*root)) : Json(nullptr);
}

CommandResult card_drives(App&, const CommandCall&) {
  Json drives = Json::array();
  for (const auto& drive : platform::list_removable_drives()) {
    Json entry;
    entry["path"] = card_text(drive.path);
    entry["name"] = card_text(drive.name);
    entry["total"] = drive.total;
    entry["free"] = drive.free;
    drives.push_back(std::move(entry));
  }
  return drives;
}

CommandResult fs_space(App& app, const CommandCall& call) {
  auto root = read_command_arg<std::string>(call, "root");
  if (!root) return std::unexpected(root.error());
  auto path = resolve_card_path(cards_of(app), *root, "");
  if (!path) return std::unexpected(path.error());
  const auto space = platform::volume_space(path->root.get());
  if (space.total == 0) return std::unexpected(card_failure("NotFoundError", "Can't read the card's space"));
  Json answer;
  answer["total"] = space.total;
  answer["free"] = space.free;
  return answer;
}

CommandResult fs_kind(App& app, const CommandCall& call) {
  auto path = resolve_call(app, call);
  if (!path) return std::unexpected(path.error());
  auto kind = card_entry_kind(*path);
  if (!kind) return std::unexpected(kind.error());
  return *kind ? Json(**kind) : Json(nullptr);
}

CommandResult fs_list(App& app, const CommandCall& call) {
  auto path = resolve_call(app, call);
  if (!path) return std::unexpected(path.error());
  auto entries = list_card_folder(*path);
  if (!entries) return std::unexpected(entries.error());
  Json answer = Json::array();
  for (auto& entry : *entries) {
    Json item;
    item["name"] = std::move(entry.name);
    item["kind"] = entry.is_folder ? "directory" : "file";
    answer.push_back(std::move(item));
  }
  return answer;
}

CommandResult fs_size(App& app, const CommandCall& call) {
  auto path = resolve_call(app, call);
  if (!path) return std::unexpected(path.error());
  auto size = card_file_size(*path);
  if (!size) return std::unexpected(size.error());
  return Json(*size);
}

// The sizes of many files in one call, for a sync that checks a whole card: each path answers its
// size, null when nothing is there, or {error} with the failure fs_size would give. A card that
// isn't there, or a bad path, fails the whole call.
CommandResult fs_sizes(App& app, const CommandCall& call) {
  auto root = read_command_arg<std::string>(call, "root");
  if (!root) return std::unexpected(root.error());
  auto rels = read_command_arg<nlohmann::json>(call, "rels");
  if (!rels) return std::unexpected(rels.error());
  if (!rels->is_array() || !std::all_of(rels->begin(), rels->end(), [](const auto& rel) { return rel.is_string(); }))
    return std::unexpected(invalid_args_text(call, "rels", "expected a list of texts"));
  Json answer = Json::array();
  for (const auto& rel : *rels) {
    auto path = resolve_card_path(cards_of(app), *root, rel.get_ref<const std::string&>());
    if (!path) return std::unexpected(path.error());
    auto size = card_file_size(*path);
    if (size) answer.push_back(*size);
    else if (size.error().starts_with("NotFoundError:")) answer.push_back(nullptr);
    else answer.push_back(Json{{"error", size.error()}});
  }
  return answer;
}

CommandResult fs_read(App& app, const CommandCall& call) {
  auto path = resolve_call(app, call);
  if (!path) return std::unexpected(path.error());
  auto bytes = read_card_file(*path);
  if (!bytes) return std::unexpected(bytes.error());
  return CommandReply(std::move(*bytes));
}

CommandResult fs_mkdir(App& app, const CommandCall& call) {
  auto path = resolve_call(app, call);
  if (!path) return std::unexpected(path.error());
  if (auto made = make_card_folder(*path); !made) return std::unexpected(made.error());
  return Json(nullptr);
}

CommandResult fs_touch(App& app, const CommandCall& call) {
  auto path = resolve_call(app, call);
  if (!path) return std::unexpected(path.error());
  if (auto made = touch_card_file(*path); !made) return std::unexpected(made.error());
  return Json(nullptr);
}

CommandResult fs_remove(App& app, const CommandCall& call) {
  auto root = read_command_arg<std::string>(call, "root");
  if (!root) return std::unexpected(root.error());
  auto rel = read_command_arg<std::string>(call, "rel");
  if (!rel) return std::unexpected(rel.error());
  auto recursive = read_command_arg<bool>(call, "recursive");
  if (!recursive) return std::unexpected(recursive.error());
  auto path = resolve_card_path(cards_of(app), *root, *rel);
  if (!path) return std::unexpected(path.error());
  if (auto removed = remove_card_entry(*path, *recursive); !removed) return std::unexpected(removed.error());
  return Json(nullptr);
}

CommandResult fs_write_open(App& app, const CommandCall& call) {
  auto path = resolve_call(app, call);
  if (!path) return std::unexpected(path.error());
  auto id = open_card_write(cards_of(app), *path);
  if (!id) return std::unexpected(id.error());
  return Json(*id);
}

CommandResult fs_write_chunk(App& app, const CommandCall& call) {
  // The header is judged before the payload, so a call wrong in both ways hears of the id.
  const auto header = call.header("x-write-id");
  const auto id = header ? parse_u64(*header) : std::nullopt;
  if (!id) return std::unexpected(card_failure("InvalidStateError", "No write id"));
  const auto* bytes = std::get_if<Bytes>(&call.payload);
  if (!bytes) return std::unexpected(card_failure("InvalidStateError", "Expected bytes"));
  if (auto written = write_card_chunk(cards_of(app), *id, *bytes); !written) return std::unexpected(written.error());
  return Json(nullptr);
}

CommandResult fs_write_close(App& app, const CommandCall& call) {
  auto id = read_command_arg<Unsigned64>(call, "id");
  if (!id) return std::unexpected(id.error());
  if (auto closed = close_card_write(cards_of(app), id->value); !closed) return std::unexpected(closed.error());
  return Json(nullptr);
}

// Moves an open stream's next chunks into an open write without the bytes going through the page:
// chunks until `max` bytes have moved or the stream ends. With `progress` true, a chunk written is
// told as a "card-write" event {id, written} (the bytes in the write so far; at most ten a second),
// so the page counts the chunks as they land without making its calls smaller. A stop need not wait for the call:
// fs_write_abort of the write, sent meanwhile, ends the read in progress (within a fraction of a
// second, even while the service sends nothing) and the call's chunks still to come, and the call
// fails as a closed write. A chunk that would take the file past `room` bytes is not written and
// the answer says `full`. Answers {bytes, done, full}. A failed write is the write's failure (the
// write is then ended); a failed stream is "NetworkError: " and its text, the write left open.
// With `close` true, a stream that ends in this call also closes the write as fs_write_close does
// (a failure of the close is the answer) and the answer adds `size`, the size of the file now at
// the target: one call instead of three at the end of every file the page copies.
CommandResult fs_write_stream(App& app, const CommandCall& call, const CardStreamReader& read_stream) {
  auto id = read_command_arg<Unsigned64>(call, "id");
  if (!id) return std::unexpected(id.error());
  auto stream = read_command_arg<Unsigned64>(call, "stream");
  if (!stream) return std::unexpected(stream.error());
  auto room = read_command_arg<Unsigned64>(call, "room");
  if (!room) return std::unexpected(room.error());
  auto max = read_command_arg<Unsigned64>(call, "max");
  if (!max) return std::unexpected(max.error());
  auto close = read_optional_command_arg<bool>(call, "close");
  if (!close) return std::unexpected(close.error());
  auto progress = read_optional_command_arg<bool>(call, "progress");
  if (!progress) return std::unexpected(progress.error());
  const auto write = cards_of(app).find_write(id->value);
  if (!write) return std::unexpected(std::string(write_closed_text));
  std::uint64_t written_before = 0;
  {
    std::lock_guard lock(write->mutex);
    written_before = write->written;
  }
  const std::function<bool()> aborted = [&write] { return write->abandoned.load(std::memory_order_relaxed); };
  const auto read_next = [&](Bytes& chunk) -> std::expected<void, std::string> {
    auto read = read_stream(app, stream->value, chunk, aborted);
    if (aborted()) return std::unexpected(std::string(write_closed_text));
    if (!read) return std::unexpected(card_failure("NetworkError", read.error()));
    return {};
  };
  std::uint64_t moved = 0;
  bool done = false, full = false;
  auto last_told = std::chrono::steady_clock::time_point{};
  // Two buffers, each reused for every chunk of the call: while one chunk is written to the card,
  // the service's next one is read into the other, so the network and the disk work at the same
  // time instead of taking turns. A chunk is read ahead only when the call may still move it, so
  // the stream stops exactly where it stopped when chunks were read one at a time.
  Bytes current, next;
  if (max->value > 0) {
    if (auto read = read_next(current); !read) return std::unexpected(read.error());
    for (;;) {
      if (current.empty()) {
        done = true;
        break;
      }
      if (current.size() > room->value - std::min(room->value, moved)) {
        full = true;
        break;
      }
      const bool more = moved + current.size() < max->value;
      std::future<std::expected<void, std::string>> ahead;
      if (more) ahead = std::async(std::launch::async, [&] { return read_next(next); });
      auto written = write_card_chunk(cards_of(app), id->value, current);
      if (written) {
        moved += current.size();
        // Told as soon as it is on the card, not once the next chunk has come: a slow service takes
        // seconds per chunk. At most ten a second, so a fast copy doesn't flood the page.
        if (progress->value_or(false) && std::chrono::steady_clock::now() - last_told >= std::chrono::milliseconds(100)) {
          last_told = std::chrono::steady_clock::now();
          app.emit("card-write", Json{{"id", id->value}, {"written", written_before + moved}});
        }
      }
      auto read = more ? ahead.get() : std::expected<void, std::string>{};
      if (!written) return std::unexpected(written.error());
      if (!more) break;
      if (!read) return std::unexpected(read.error());
      std::swap(current, next);
    }
  }
  Json answer;
  answer["bytes"] = moved;
  answer["done"] = done;
  answer["full"] = full;
  if (done && close->value_or(false)) {
    auto size = close_card_write(cards_of(app), id->value);
    if (!size) return std::unexpected(size.error());
    answer["size"] = *size;
  }
  return answer;
}

CommandResult fs_write_abort(App& app, const CommandCall& call) {
  auto id = read_command_arg<Unsigned64>(call, "id");
  if (!id) return std::unexpected(id.error());
  abort_card_write(cards_of(app), id->value);
  return Json(nullptr);
}

}  // namespace

void add_card_commands(CommandTable& table, CardTagReader read_tags, CardStreamReader read_stream) {
  table.add({"card_get", CommandForm::sync, card_get});
  table.add({"card_forget", CommandForm::sync, card_forget});
  table.add({"card_forget_all", CommandForm::sync, card_forget_all});
  table.add({"card_pick", CommandForm::task, card_pick});
  table.add({"card_use", CommandForm::task, card_use});
  table.add({"card_use_parent", CommandForm::task, card_use_parent});
  table.add({"card_parent_sync", CommandForm::task, card_parent_sync});
  // Any trouble listing drives is an empty list, never a failure.
  table.add({"card_drives", CommandForm::task, [](App& app, const CommandCall& call) -> CommandResult {
               try {
                 return card_drives(app, call);
               } catch (const std::exception&) {
                 return Json::array();
               }
             }});
  table.add({"fs_space", CommandForm::task, fs_space});
  table.add({"fs_kind", CommandForm::task, fs_kind});
  table.add({"fs_list", CommandForm::task, fs_list});
  table.add({"fs_size", CommandForm::task, fs_size});
  table.add({"fs_sizes", CommandForm::task, fs_sizes});
  table.add({"fs_read", CommandForm::task, fs_read});
  table.add({"fs_tags", CommandForm::task, [read_tags = std::move(read_tags)](App& app, const CommandCall& call) -> CommandResult {
               auto path = resolve_call(app, call);
               if (!path) return std::unexpected(path.error());
               auto tags = read_card_tags(*path, read_tags);
               if (!tags) return std::unexpected(tags.error());
               return *tags;
             }});
  table.add({"fs_mkdir", CommandForm::task, fs_mkdir});
  table.add({"fs_touch", CommandForm::task, fs_touch});
  table.add({"fs_remove", CommandForm::task, fs_remove});
  table.add({"fs_write_open", CommandForm::task, fs_write_open});
  table.add({"fs_write_chunk", CommandForm::task, fs_write_chunk});
  table.add({"fs_write_close", CommandForm::task, fs_write_close});
  table.add({"fs_write_abort", CommandForm::task, fs_write_abort});
  table.add({"fs_write_stream", CommandForm::task, [read_stream = std::move(read_stream)](App& app, const CommandCall& call) {
               return fs_write_stream(app, call, read_stream);
             }});
}

}  // namespace sonvella
