#include "apps/desktop/cards/cards_file.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <system_error>

#include "apps/desktop/cards/card_paths.h"
#include "apps/desktop/cards/cards_state.h"
#include "apps/desktop/core/app.h"
#include "apps/desktop/core/program_files.h"
#include "common/file_failure.h"
#include "common/strict_json.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"

namespace sonvella {
namespace {

// Every load-change-write of cards.json in the process runs under this lock.
std::mutex cards_file_mutex;

// The atomic file answers the system's text alone; the bridge's form adds the code it stands for.
std::string save_failure(const std::string& text) {
  for (int code = 1; code < 256; ++code)
    if (std::generic_category().message(code) == text) return fmt::format("{} (os error {})", text, code);
  return text;
}

// "{\n  "p1": "/media/CARD"\n}" with non-ASCII written as it is, "{}" when empty.
std::string cards_text(const PlayerCards& cards) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [player, folder] : cards) object[player] = folder;
  return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::filesystem::path cards_path(const App& app) { return app.folders().data / "cards.json"; }

PlayerCards load_cards(const std::filesystem::path& file) {
  const auto bytes = read_program_file(file);
  return bytes ? cards_from_text(*bytes) : PlayerCards{};
}

namespace {

// The map of a whole file's text; none when it isn't one.
std::optional<PlayerCards> cards_of_whole_text(std::string_view text) {
  // Only white space may stand around the object; the parser would also skip a byte-order mark.
  std::size_t first = 0;
  while (first < text.size() && is_json_space(text[first])) ++first;
  if (first == text.size() || text[first] != '{') return std::nullopt;
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  PlayerCards cards;
  for (const auto& [player, folder] : parsed.items()) {
    if (!folder.is_string()) return std::nullopt;
    cards[player] = folder.get<std::string>();
  }
  return cards;
}

}  // namespace

PlayerCards cards_from_text(std::string_view text) {
  if (auto cards = cards_of_whole_text(text)) return std::move(*cards);
  // A file cut short: the players whose whole member is still there.
  PlayerCards cards;
  if (const auto salvaged = salvage_cut_json(text); salvaged && salvaged->value.is_object())
    for (const auto& [player, folder] : salvaged->value.items())
      if (folder.is_string()) cards[player] = folder.get<std::string>();
  return cards;
}

std::expected<void, std::string> update_cards(const App& app, const std::function<void(PlayerCards&)>& change) {
  const auto file = cards_path(app);
  std::lock_guard lock(cards_file_mutex);
  PlayerCards cards = load_cards(file);
  change(cards);
  const auto text = cards_text(cards);
  const auto reads = [](std::string_view current) { return cards_of_whole_text(current).has_value(); };
  if (auto written = replace_program_file(app, file, text, reads); !written)
    return std::unexpected(
        mendable_file_failure(written.error(), "Couldn't keep the player's card", file.parent_path().string())
            .value_or(save_failure(written.error())));
  return {};
}

nlohmann::ordered_json card_for_path(std::string_view path) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const auto slash = trimmed.rfind('/');
  std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "/") name = path;
  nlohmann::ordered_json card;
  card["path"] = card_text(path);
  card["name"] = card_text(name);
  return card;
}

std::expected<nlohmann::ordered_json, std::string> use_card_folder(const App& app, Cards& cards,
                                                                   const std::string& player_id,
                                                                   const std::string& folder) {
  struct stat info {};
  if (folder.empty() || folder.find('\0') != std::string::npos || ::stat(folder.c_str(), &info) != 0 ||
      !S_ISDIR(info.st_mode))
    return std::unexpected(std::string(card_missing_text));
  cards.allow_root(folder);
  auto saved = update_cards(app, [&](PlayerCards& stored) { stored[player_id] = folder; });
  if (!saved) return std::unexpected(saved.error());
  return card_for_path(folder);
}

}  // namespace sonvella
