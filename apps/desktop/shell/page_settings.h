// The page's lasting settings (its theme, the play queue and its place, the volume, its marks):
// "page-settings.json" in the data folder, one JSON object of text values by key. The program keeps
// them rather than the browser, so every page of every run sees the same record whatever origin it
// was served from, and nothing of it is left in an origin someone else may serve later.
#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sonvella {

class App;

// Key -> the page's text for it.
using PageSettings = std::map<std::string, std::string>;
// Key -> its new text, or none to forget it.
using PageSettingChanges = std::map<std::string, std::optional<std::string>>;

// "page-settings.json" in the program's data folder.
std::filesystem::path page_settings_path(const App& app);

// The file's text read by the strict JSON reader: one object whose members are all text, none
// given twice. Failure: why it isn't. Pure.
std::expected<PageSettings, std::string> page_settings_from_text(std::string_view text);

// The stored record. Never fails: a missing, unreadable or damaged file reads as empty and is left
// as it is (the next change keeps it aside). Takes no lock; any thread; a write never shows half.
PageSettings load_page_settings(const App& app);

// The record as compact JSON text, as the entry page carries it.
std::string page_settings_text(const PageSettings& settings);

// The page's changes from a call's `changes` object (text sets a key, null forgets it). Failure: a
// short reason naming the key.
std::expected<PageSettingChanges, std::string> page_setting_changes_from_json(const nlohmann::json& value);

// Under the process-wide page settings lock: loads the record, applies `changes` and writes it back
// through a temporary file (private to the user). A damaged file is first kept aside under a name
// of its own ("page-settings.json.bad-<time>", never one used before), with one line on standard
// error, so nothing a person might recover is written over. Failure: the operating system's text,
// or that the record would grow past what the program keeps (nothing is then written). Any thread;
// blocks on the file system.
std::expected<void, std::string> change_page_settings(const App& app, const PageSettingChanges& changes);

}  // namespace sonvella
