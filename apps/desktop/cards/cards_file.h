// cards.json, the players' chosen card folders kept across runs, and the `Card` record of a folder.
// Every change is a load-change-write under one process-wide lock, written through a temporary
// file, so overlapping choices keep each other and a crash mid-write leaves the old file whole.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sonvella {

class App;
class Cards;

// Player id -> card folder text.
using PlayerCards = std::map<std::string, std::string>;

// "cards.json" in the program's data folder.
std::filesystem::path cards_path(const App& app);

// The stored map. Never fails: a file cut short gives its whole members that are strings; any
// other missing, unreadable or damaged file (not one JSON object of string members with only
// white space around it) reads as empty. Nothing is changed on disk.
PlayerCards load_cards(const std::filesystem::path& file);
// The same map from the file's text. Pure.
PlayerCards cards_from_text(std::string_view text);

// Under the process-wide cards.json lock: loads the map, lets `change` edit it, writes the whole
// map back pretty-printed ("{}" when empty) through a temporary file, after keeping a file that
// doesn't read aside (replace_program_file). Failure: the system's text with " (os error N)".
// Any thread; blocks on the file system while holding that lock only.
std::expected<void, std::string> update_cards(const App& app, const std::function<void(PlayerCards&)>& change);

// {"path": the text as given, "name": its last name ignoring a trailing "/", or the whole text when
// it has none}. Doesn't touch the file system.
nlohmann::ordered_json card_for_path(std::string_view path);

// Makes `folder` the player's card: it must be a folder, links followed ("NotFoundError: The card
// isn't there", nothing changed); it joins the allowed roots, then cards.json stores it. A failed
// save is answered with its text, the folder staying allowed. Any thread but the main loop's.
std::expected<nlohmann::ordered_json, std::string> use_card_folder(const App& app, Cards& cards,
                                                                   const std::string& player_id,
                                                                   const std::string& folder);

}  // namespace sonvella
