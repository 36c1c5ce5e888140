// The settings record (ripper preferences, the signed-in account without its token, the earlier
// AutoPlay choice) and settings.json, the file in the data folder that keeps it.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/account.h"
#include "common/rip_format.h"

namespace sonvella {

class App;
struct StrictJson;

// The ripper owns its formats; the settings keep the user's choice of them.
using ripper::Format;
using ripper::Mp3Quality;
using ripper::OffsetSeen;

// "flac", "alac", … and "320", "v0", "256", "192": the texts of the file and the page.
std::string_view format_text(Format format);
std::string_view mp3_quality_text(Mp3Quality quality);
// Failure names the expected texts in order.
std::expected<Format, std::string> format_from_text(std::string_view text);
std::expected<Mp3Quality, std::string> mp3_quality_from_text(std::string_view text);

struct Quality {
  Mp3Quality mp3 = Mp3Quality::cbr320;
  std::uint32_t aac_kbps = 192;
  bool operator==(const Quality&) const = default;
};

// The user's AutoPlay choice from before the program became the handler; `url` holds its name.
struct Choice {
  std::int32_t action = 0;
  std::string url;
  bool operator==(const Choice&) const = default;
};


// A plain value: callers copy it freely; two loads are independent.
struct Settings {
  std::string folder;
  bool eject_when_done = true;
  bool rip_on_insert = false;
  bool add_to_sonvella = false;
  Format format = Format::flac;
  Quality quality;
  std::optional<std::uint16_t> read_speed;
  std::map<std::string, std::int32_t> offsets;
  OffsetSeen offset_seen;
  std::optional<AccountInfo> account;
  std::optional<Choice> autoplay_before;
  bool autoplay_offered = false;
  bool operator==(const Settings&) const = default;
};

// The Music folder joined with "Sonvella"; else HOME/Music/Sonvella; else ./Sonvella. Only builds
// the path.
std::filesystem::path default_music_folder();
// The record of a fresh install; looks the Music folder up anew each call.
Settings default_settings();

// The record as JSON members in their fixed order: what the file holds and get_settings answers.
nlohmann::ordered_json settings_to_json(const Settings& settings);
// Reads a record by the file's rules: missing members take their defaults, a present one must be
// valid, nested records complete, known members never repeated (as far as `source` recorded
// repeats; pass null for an already parsed value). Failure: the reason, for an argument error.
std::expected<Settings, std::string> settings_from_json(const nlohmann::json& value, const StrictJson* source);
// The text of settings.json read by the strict JSON reader and the rules above. Pure.
std::expected<Settings, std::string> settings_from_text(std::string_view text);

std::filesystem::path settings_path(const App& app);

// The stored record; a file cut short gives what its whole members hold, when they read; else the
// defaults when the file is missing or doesn't read (silently: a later write keeps the unreadable
// file aside). Any thread; takes no lock, and a write never shows half.
Settings load_settings(const App& app);

// Replaces settings.json with `settings` under a temporary name. An existing file that doesn't
// read is first kept aside as settings.json.bad-<time> (replace_program_file). Takes the
// settings lock. Failure: the operating system's text.
std::expected<void, std::string> write_settings(const App& app, const Settings& settings);

// The one way to change stored settings: under the process-wide settings lock, loads the record,
// lets `change` edit it and writes it back; answers the record written or the write's failure.
// `change` must not call back into the settings functions that write.
std::expected<Settings, std::string> update_settings(const App& app, const std::function<void(Settings&)>& change);

// As update_settings, but `change` decides under the lock: true writes the record, false leaves the
// file untouched, a failure is passed up without writing. Answers whether the file was written.
std::expected<bool, std::string> update_settings_if(
    const App& app, const std::function<std::expected<bool, std::string>(Settings&)>& change);

}  // namespace sonvella
