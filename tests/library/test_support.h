// Shared helpers of the library tests: generated audio fixtures, temporary folders, and an
// application handle with scripted dialogs and a recording opener.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/desktop/core/app.h"
#include "platform/dialogs.h"
#include "platform/opener.h"

namespace sonvella::test {

// The folder of generated fixtures (made on first use; see make_fixtures.sh).
inline const std::filesystem::path& fixtures() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path folder = LIBRARY_FIXTURES_DIR;
    const std::string command = std::string("'") + LIBRARY_FIXTURE_SCRIPT + "' '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "making the fixtures failed";
    return folder;
  }();
  return dir;
}

inline std::filesystem::path fixture(const std::string& name) { return fixtures() / name; }

// A fresh folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sonvella-library-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& content = "x") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline void copy_fixture(const std::string& name, const std::filesystem::path& to) {
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(fixture(name), to, std::filesystem::copy_options::overwrite_existing);
}

class RevealingOpener final : public platform::Opener {
 public:
  bool open_url(const std::string&) override { return false; }
  bool reveal(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex);
    revealed.push_back(path);
    return true;
  }
  std::mutex mutex;
  std::vector<std::filesystem::path> revealed;
};

// An application whose data folder is `data`; dialogs answer from `dialog_answers` (JSON list).
inline std::unique_ptr<App> make_app(const std::filesystem::path& data, platform::Opener& opener,
                                     const std::string& dialog_answers = "[]") {
  return std::make_unique<App>(AppFolders{data, data / "config", data / "cache"},
                               platform::make_scripted_dialogs(dialog_answers), opener, 2);
}

}  // namespace sonvella::test
