// What the page is told of the opening of the local library: why it couldn't be opened yet (the
// program keeps trying, and opens it once what stopped it passes), and the name under which a
// damaged library.db was kept aside when a fresh one took its place.
#pragma once
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sonvella {

class App;

// Managed state of the application, registered at the opening's start. Any thread.
class LibraryOpening {
 public:
  LibraryOpening();
  // The sentence for the page while the library can't be opened; none once it is open.
  void set_problem(std::optional<std::string> sentence);
  void set_kept_aside(std::string file_name);
  // {"open": whether the library is open, "problem": sentence or null, "keptAside": file name or null}.
  // The problem is why it couldn't open while it isn't open, else `open_problem`: what keeps the
  // open library from being saved (a full disk), as its last scan found.
  nlohmann::ordered_json snapshot(bool open, std::optional<std::string> open_problem = std::nullopt) const;
  // Ready once the first try has ended, opened or not.
  std::shared_future<void> first_try() const { return first_try_; }
  // Called once, by the opening, when its first try has ended.
  void first_try_ended();

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> problem_;
  std::optional<std::string> kept_aside_;
  std::promise<void> first_try_promise_;
  std::shared_future<void> first_try_;
};

// The page's sentence for a failure to open library.db, in the program's words: another program
// holding it, a full disk, a data folder that can't be written, or the failure's own text. Pure.
std::string library_opening_problem(std::string_view failure, const std::filesystem::path& data_folder);

// The opening state for the page: the snapshot, with the open library's save failure.
nlohmann::ordered_json library_opening_state(App& app);

// Tells the page (event "library-opening", with library_opening_state) what the opening state now is.
void announce_library_opening(App& app);

}  // namespace sonvella
