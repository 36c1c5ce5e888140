// A fresh folder under the system's temporary folder for one test, named after what it holds.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace sonvella::ripper {

inline std::filesystem::path make_temp(const char* what) {
  std::string pattern = (std::filesystem::temp_directory_path() / fmt::format("sonvella-{}-XXXXXX", what)).string();
  return ::mkdtemp(pattern.data());
}

}  // namespace sonvella::ripper
