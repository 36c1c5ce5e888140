/*
 * Keeps what the page may know about the opening of the library and puts failures into words for
 * the user. The opening stores a problem or a kept-aside name, and `snapshot` reads both under the
 * same mutex. library_opening_state joins them with whether a `Library` is registered, and the
 * event carries that same state, so asking and being told give the same shape.
 */
#include "apps/desktop/library/library_opening.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/path_text.h"

namespace sonvella {

// A promise gives out its future only once, so it is taken here and shared for any number of
// waiters. The promise is declared before the future and is therefore built first.
LibraryOpening::LibraryOpening() : first_try_(first_try_promise_.get_future().share()) {}

void LibraryOpening::set_problem(std::optional<std::string> sentence) {
  std::lock_guard lock(mutex_);
  problem_ = std::move(sentence);
}

void LibraryOpening::set_kept_aside(std::string file_name) {
  std::lock_guard lock(mutex_);
  kept_aside_ = std::move(file_name);
}

nlohmann::ordered_json LibraryOpening::snapshot(bool open, std::optional<std::string> open_problem) const {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json state;
  state["open"] = open;
  // Once the library is open, a sentence left from a failed try no longer counts.
  const auto& problem = open ? open_problem : problem_;
  state["problem"] = problem ? nlohmann::ordered_json(*problem) : nlohmann::ordered_json(nullptr);
  state["keptAside"] = kept_aside_ ? nlohmann::ordered_json(*kept_aside_) : nlohmann::ordered_json(nullptr);
  return state;
}

// A second call would throw, as a promise can be fulfilled only once.
void LibraryOpening::first_try_ended() { first_try_promise_.set_value(); }

std::string library_opening_problem(std::string_view failure, const std::filesystem::path& data_folder) {
  // Compares beginnings, so details after the known text don't matter: "database is locked:
  // library.db" still takes the first branch. The system's texts are asked of strerror because
  // their wording differs between platforms.
  const auto is = [&](std::string_view text) { return failure.starts_with(text); };
  if (is("database is locked") || is("database is busy"))
    return "Your local library couldn't be opened because another program is using library.db. It opens by itself once "
           "that program lets it go.";
  if (is("database or disk is full") || is(std::strerror(ENOSPC)) || is(std::strerror(EDQUOT)))
    return "Your local library couldn't be opened because the disk with Sonvella's data folder is full. Free some space "
           "on it and your library opens by itself.";
  if (is("attempt to write a readonly database") || is("unable to open database file") || is(std::strerror(EROFS)) ||
      is(std::strerror(EACCES)) || is(std::strerror(EPERM)))
    return fmt::format("Your local library couldn't be opened because Sonvella can't write to its data folder, {}. Make "
                       "the folder writable and your library opens by itself.",
                       path_text(data_folder));
  return fmt::format("Your local library couldn't be opened: {}. Sonvella keeps trying.", failure);
}

nlohmann::ordered_json library_opening_state(App& app) {
  const auto opening = app.state<LibraryOpening>();
  if (!opening) return nullptr;
  // Looked up once, so "open" and the scan failure speak of the same library.
  const auto library = app.state<Library>();
  return opening->snapshot(library != nullptr, library ? library->scan_failure.text() : std::nullopt);
}

void announce_library_opening(App& app) {
  if (app.state<LibraryOpening>()) app.emit("library-opening", library_opening_state(app));
}

}  // namespace sonvella
