/*
 * Turns the settings record into JSON and back, and keeps it in settings.json. Reading goes from
 * text through the strict parser to record_fields, which finds a record's members, and then to one
 * small reader per type; the first error travels up as text and fails the whole record.
 * load_settings answers such a failure with what can be salvaged, or with the defaults. The update
 * functions hold settings_mutex from load to write, so that two changes in the process can't undo
 * each other, and write_settings_locked counts on its caller holding it.
 */
#include "apps/desktop/shell/settings.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/program_files.h"
#include "common/json_integer.h"
#include "common/strict_json.h"
#include "common/text.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "platform/known_folders.h"

namespace sonvella {
namespace {

using nlohmann::json;
using Pointer = json::json_pointer;
template <class T>
using Read = std::expected<T, std::string>;

// Every load-change-write of settings.json in the process runs under this lock.
std::mutex settings_mutex;

// A text's place in these tables is cast straight to the enum, here and in the readers below, so
// their order must be that of the enum's values.
constexpr const auto& format_texts = ripper::format_table::setting_texts;
constexpr const auto& mp3_texts = ripper::format_table::mp3_setting_texts;

std::string describe(const json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return fmt::format("boolean `{}`", value.get<bool>());
  // Floating point has to be tested before is_number, which holds for it too; otherwise 1.5 would
  // be called an integer.
  if (value.is_number_float()) return fmt::format("floating point `{}`", value.dump());
  if (value.is_number()) return fmt::format("integer `{}`", value.dump());
  if (value.is_string()) return fmt::format("string {}", value.dump());
  return value.is_array() ? "a sequence" : "a map";
}

std::unexpected<std::string> wrong_type(const json& value, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

// Matches the whole text, letter case included, and gives its position in `names`. With names `a`
// and `b`, the text `x` fails with "unknown variant `x`, expected one of `a`, `b`".
template <std::size_t N>
Read<std::size_t> variant_index(std::string_view text, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return i;
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) expected += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", text, expected));
}

// A variant is its text, or an object whose only member is named after it with the value null.
template <std::size_t N>
Read<std::size_t> read_variant(const json& value, const std::array<std::string_view, N>& names) {
  if (value.is_string()) return variant_index(value.get_ref<const std::string&>(), names);
  // The size is tested first, since an empty object has no first member to look at.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    return variant_index(value.begin().key(), names);
  return wrong_type(value, "a variant name");
}

Read<std::string> read_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return wrong_type(value, "a string");
}

Read<bool> read_flag(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return wrong_type(value, "a boolean");
}

// Integers only: 192.0 and 1e2 are floating point and fail, as does anything out of range.
template <class Int>
Read<Int> read_integer(const json& value, std::string_view expected) {
  // The two failures are told apart for the message. Read as a u16, 70000 is an integer out of
  // range and gives "invalid value: integer `70000`, expected u16", while 1.5 gives "invalid type:
  // floating point `1.5`, expected u16".
  if (const auto number = json_integer<Int>(value)) return *number;
  if (!value.is_number_integer()) return wrong_type(value, expected);
  return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

// One member of a record: its value (null pointer when absent) and where it stands.
struct Field {
  // Points into the parsed JSON, so a Field mustn't outlive the value it was read from. `at` lets
  // a nested record ask the parser about its own duplicates.
  const json* value = nullptr;
  Pointer at;
};

// The members of a record given as an object (by name) or as an array (in field order).
// `complete`: every field must be there (nested records); otherwise missing ones stay absent and
// the caller fills defaults (the top level).
template <std::size_t N>
Read<std::array<Field, N>> record_fields(const json& value, const Pointer& at, const std::array<std::string_view, N>& names,
                                         std::string_view record, bool complete, const StrictJson* source) {
  std::array<Field, N> fields;
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      const std::string name(names[i]);
      // The parsed object holds one value per name, so a repeated member can be learnt only from
      // `source`; with a null `source` repeats go unnoticed. Members whose names aren't in `names`
      // are neither read nor refused.
      if (source && source->duplicated(at, name)) return std::unexpected(fmt::format("duplicate field `{}`", name));
      if (const auto found = value.find(name); found != value.end()) fields[i] = {&*found, at / name};
      else if (complete) return std::unexpected(fmt::format("missing field `{}`", name));
    }
    return fields;
  }
  if (value.is_array()) {
    // A complete record needs exactly N elements. The top level may be shorter but not longer:
    // ["/m", true] sets the folder and ejectWhenDone and leaves the other ten fields absent.
    if (value.size() > N || (complete && value.size() < N))
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), record, N));
    for (std::size_t i = 0; i < value.size(); ++i) fields[i] = {&value[i], at / i};
    return fields;
  }
  return wrong_type(value, fmt::format("struct {}", record));
}

// Asking record_fields for a complete record is what allows the value pointers to be followed
// without a null test. The same holds in read_account and read_choice.
Read<Quality> read_quality(const json& value, const Pointer& at, const StrictJson* source) {
  auto fields = record_fields<2>(value, at, {"mp3", "aacKbps"}, "Quality", true, source);
  if (!fields) return std::unexpected(fields.error());
  auto mp3 = read_variant(*(*fields)[0].value, mp3_texts);
  if (!mp3) return std::unexpected(mp3.error());
  auto kbps = read_integer<std::uint32_t>(*(*fields)[1].value, "u32");
  if (!kbps) return std::unexpected(kbps.error());
  return Quality{static_cast<Mp3Quality>(*mp3), *kbps};
}

Read<std::optional<AccountInfo>> read_account(const json& value, const Pointer& at, const StrictJson* source) {
  if (value.is_null()) return std::optional<AccountInfo>{};
  auto fields = record_fields<4>(value, at, {"server", "email", "username", "kestle"}, "AccountInfo", true, source);
  if (!fields) return std::unexpected(fields.error());
  AccountInfo account;
  // Runs in step with the first three names passed to record_fields above; changing one order
  // without the other would put a text in the wrong member.
  std::string* texts[] = {&account.server, &account.email, &account.username};
  for (std::size_t i = 0; i < 3; ++i) {
    auto text = read_text(*(*fields)[i].value);
    if (!text) return std::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  auto kestle = read_flag(*(*fields)[3].value);
  if (!kestle) return std::unexpected(kestle.error());
  account.kestle = *kestle;
  return account;
}

// Null is a valid value meaning that there is no choice, which differs from a failure: the caller
// gets an empty optional inside a successful result.
Read<std::optional<Choice>> read_choice(const json& value, const Pointer& at, const StrictJson* source) {
  if (value.is_null()) return std::optional<Choice>{};
  auto fields = record_fields<2>(value, at, {"action", "url"}, "Choice", true, source);
  if (!fields) return std::unexpected(fields.error());
  auto action = read_integer<std::int32_t>(*(*fields)[0].value, "i32");
  if (!action) return std::unexpected(action.error());
  auto url = read_text(*(*fields)[1].value);
  if (!url) return std::unexpected(url.error());
  return Choice{*action, std::move(*url)};
}

// In both maps a drive model given twice keeps its last value (the parser already kept it).
Read<std::map<std::string, std::int32_t>> read_offsets(const json& value) {
  if (!value.is_object()) return wrong_type(value, "a map");
  std::map<std::string, std::int32_t> offsets;
  for (const auto& [model, offset] : value.items()) {
    auto number = read_integer<std::int32_t>(offset, "i32");
    if (!number) return std::unexpected(number.error());
    offsets[model] = *number;
  }
  return offsets;
}

// Reads, for each model, a list of [disc, offset] pairs such as ["abc", 6], keeping their order
// and any repeats. One malformed pair fails the whole map.
Read<OffsetSeen> read_offset_seen(const json& value) {
  if (!value.is_object()) return wrong_type(value, "a map");
  OffsetSeen seen;
  for (const auto& [model, pairs] : value.items()) {
    if (!pairs.is_array()) return wrong_type(pairs, "a sequence");
    // Makes the model's entry before its pairs are read, so a model with an empty list is still
    // kept.
    auto& list = seen[model];
    for (const auto& pair : pairs) {
      if (!pair.is_array()) return wrong_type(pair, "a tuple of size 2");
      if (pair.size() != 2) return std::unexpected(fmt::format("invalid length {}, expected a tuple of size 2", pair.size()));
      auto disc = read_text(pair[0]);
      if (!disc) return std::unexpected(disc.error());
      auto offset = read_integer<std::int32_t>(pair[1], "i32");
      if (!offset) return std::unexpected(offset.error());
      list.emplace_back(std::move(*disc), *offset);
    }
  }
  return seen;
}

// The path as text; bytes that aren't UTF-8 become U+FFFD (the JSON writer's replacement).
std::string path_to_text(const std::filesystem::path& path) {
  // Dumping replaces the bad bytes but also adds quotes and escapes; parsing the result takes
  // those off again and leaves plain text.
  return json::parse(json(path.native()).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}


// Caller holds settings_mutex.
std::expected<void, std::string> write_settings_locked(const App& app, const Settings& settings) {
  // An existing file that doesn't read would be replaced by what was salvaged plus one change:
  // it is kept aside first, for a person to recover the account, offsets and folder it may hold.
  const std::string text = settings_to_json(settings).dump(2, ' ', false, json::error_handler_t::replace);
  // The check is the strict reading, without salvage: a file that load_settings could use only in
  // part counts as damaged and is kept aside.
  return replace_program_file(app, settings_path(app), text,
                              [](std::string_view current) { return settings_from_text(current).has_value(); });
}

}  // namespace

std::string_view format_text(Format format) { return ripper::format_setting_text(format); }
std::string_view mp3_quality_text(Mp3Quality quality) { return ripper::mp3_quality_setting_text(quality); }

std::expected<Format, std::string> format_from_text(std::string_view text) {
  auto index = variant_index(text, format_texts);
  if (!index) return std::unexpected(index.error());
  return static_cast<Format>(*index);
}

std::expected<Mp3Quality, std::string> mp3_quality_from_text(std::string_view text) {
  auto index = variant_index(text, mp3_texts);
  if (!index) return std::unexpected(index.error());
  return static_cast<Mp3Quality>(*index);
}

std::filesystem::path default_music_folder() {
  if (auto music = platform::user_music_folder()) return *music / "Sonvella";
  // An empty HOME is treated like an unset one; joined as it is, it would give the relative path
  // Music/Sonvella. The last resort below is relative to the working directory on purpose of
  // having some folder to name.
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / "Music" / "Sonvella";
  return std::filesystem::path(".") / "Sonvella";
}

Settings default_settings() {
  Settings settings;
  settings.folder = path_to_text(default_music_folder());
  return settings;
}

// The ordered JSON type writes members in the order they are assigned here, which is the order of
// `names` in settings_from_json. A file cut short therefore loses the later members first. Absent
// optional values are written as null, which the readers take back as empty.
nlohmann::ordered_json settings_to_json(const Settings& settings) {
  using ordered = nlohmann::ordered_json;
  ordered out = ordered::object();
  out["folder"] = settings.folder;
  out["ejectWhenDone"] = settings.eject_when_done;
  out["ripOnInsert"] = settings.rip_on_insert;
  out["addToSonvella"] = settings.add_to_sonvella;
  out["format"] = format_text(settings.format);
  out["quality"] = ordered{{"mp3", mp3_quality_text(settings.quality.mp3)}, {"aacKbps", settings.quality.aac_kbps}};
  out["readSpeed"] = settings.read_speed ? ordered(*settings.read_speed) : ordered(nullptr);
  ordered offsets = ordered::object();
  for (const auto& [model, offset] : settings.offsets) offsets[model] = offset;
  out["offsets"] = std::move(offsets);
  ordered seen = ordered::object();
  for (const auto& [model, pairs] : settings.offset_seen) {
    ordered list = ordered::array();
    for (const auto& [disc, offset] : pairs) list.push_back(ordered::array({disc, offset}));
    seen[model] = std::move(list);
  }
  out["offsetSeen"] = std::move(seen);
  if (settings.account) {
    const auto& account = *settings.account;
    out["account"] = ordered{{"server", account.server}, {"email", account.email},
                             {"username", account.username}, {"kestle", account.kestle}};
  } else {
    out["account"] = nullptr;
  }
  if (settings.autoplay_before)
    out["autoplayBefore"] = ordered{{"action", settings.autoplay_before->action}, {"url", settings.autoplay_before->url}};
  else
    out["autoplayBefore"] = nullptr;
  out["autoplayOffered"] = settings.autoplay_offered;
  return out;
}

std::expected<Settings, std::string> settings_from_json(const nlohmann::json& value, const StrictJson* source) {
  // The position of a name is the index given to field() below, and also the element read when the
  // record is an array. A name inserted in the middle shifts both, so the calls have to move with
  // it.
  static constexpr std::array<std::string_view, 12> names = {
      "folder", "ejectWhenDone", "ripOnInsert", "addToSonvella", "format", "quality",
      "readSpeed", "offsets", "offsetSeen", "account", "autoplayBefore", "autoplayOffered"};
  auto fields = record_fields<12>(value, Pointer(), names, "Settings", false, source);
  if (!fields) return std::unexpected(fields.error());
  Settings settings = default_settings();
  const auto field = [&](std::size_t i) { return (*fields)[i]; };
  // Each present member replaces its default; the first that doesn't read fails the whole record.
  std::expected<void, std::string> outcome;
  // The reader passed as an argument has already run when `outcome` is tested, so members after a
  // failure are still read but no longer stored. The error kept is thus the first in field order,
  // not in the file's order.
  const auto take = [&outcome](auto read, auto& target) {
    if (!outcome) return;
    if (read) target = std::move(*read);
    else outcome = std::unexpected(read.error());
  };
  if (auto f = field(0); f.value) take(read_text(*f.value), settings.folder);
  if (auto f = field(1); f.value) take(read_flag(*f.value), settings.eject_when_done);
  if (auto f = field(2); f.value) take(read_flag(*f.value), settings.rip_on_insert);
  if (auto f = field(3); f.value) take(read_flag(*f.value), settings.add_to_sonvella);
  // Doesn't go through `take` because the index read must first be cast to the enum.
  if (auto f = field(4); f.value && outcome) {
    auto index = read_variant(*f.value, format_texts);
    if (index) settings.format = static_cast<Format>(*index);
    else outcome = std::unexpected(index.error());
  }
  if (auto f = field(5); f.value) take(read_quality(*f.value, f.at, source), settings.quality);
  // Null clears the speed, while an absent member leaves the default alone. Anything else must be
  // an integer that fits 16 bits without a sign.
  if (auto f = field(6); f.value && outcome) {
    if (f.value->is_null()) settings.read_speed.reset();
    else take(read_integer<std::uint16_t>(*f.value, "u16"), settings.read_speed);
  }
  if (auto f = field(7); f.value) take(read_offsets(*f.value), settings.offsets);
  if (auto f = field(8); f.value) take(read_offset_seen(*f.value), settings.offset_seen);
  if (auto f = field(9); f.value) take(read_account(*f.value, f.at, source), settings.account);
  if (auto f = field(10); f.value) take(read_choice(*f.value, f.at, source), settings.autoplay_before);
  if (auto f = field(11); f.value) take(read_flag(*f.value), settings.autoplay_offered);
  if (!outcome) return std::unexpected(outcome.error());
  return settings;
}

std::expected<Settings, std::string> settings_from_text(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  return settings_from_json(parsed->value, &*parsed);
}

std::filesystem::path settings_path(const App& app) {
  const auto& folder = app.folders().data;
  return (folder.empty() ? std::filesystem::path(".") : folder) / "settings.json";
}

// Tries the strict reading, then the salvaged members with defaults for the rest, then defaults
// alone. A salvaged member of the wrong type still fails that second step as a whole. No lock is
// taken here: the update functions call this while they hold settings_mutex, which can't be locked
// twice by one thread.
Settings load_settings(const App& app) {
  const auto text = read_program_file(settings_path(app));
  if (!text) return default_settings();
  if (auto settings = settings_from_text(*text)) return std::move(*settings);
  // A file cut short still holds its first members whole.
  if (const auto salvaged = salvage_cut_json(*text))
    if (auto settings = settings_from_json(salvaged->value, &*salvaged)) return std::move(*settings);
  return default_settings();
}

// Replaces the whole record, so a change saved since the caller loaded its copy is lost. To alter
// single members, use update_settings, which loads under the lock.
std::expected<void, std::string> write_settings(const App& app, const Settings& settings) {
  std::lock_guard lock(settings_mutex);
  return write_settings_locked(app, settings);
}

// `change` runs with settings_mutex held, so it mustn't call write_settings or either update
// function, which lock it again. The settings returned are those just written; if the write fails,
// the altered copy is dropped and only the error comes back.
std::expected<Settings, std::string> update_settings(const App& app, const std::function<void(Settings&)>& change) {
  std::lock_guard lock(settings_mutex);
  Settings settings = load_settings(app);
  change(settings);
  if (auto written = write_settings_locked(app, settings); !written) return std::unexpected(written.error());
  return settings;
}

// As update_settings, but `change` decides whether to write. On false or an error the file stays
// untouched, even if `change` has already altered its copy; true comes back only after a
// successful write.
std::expected<bool, std::string> update_settings_if(
    const App& app, const std::function<std::expected<bool, std::string>(Settings&)>& change) {
  std::lock_guard lock(settings_mutex);
  Settings settings = load_settings(app);
  auto wanted = change(settings);
  if (!wanted) return std::unexpected(wanted.error());
  if (!*wanted) return false;
  if (auto written = write_settings_locked(app, settings); !written) return std::unexpected(written.error());
  return true;
}

}  // namespace sonvella
