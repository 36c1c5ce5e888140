// Helpers of the tag-editing tests: the generated fixtures, whole-file reads, and the tags an outside
// program (mutagen) reads from a file.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sonvella::test {

inline const std::filesystem::path& edit_fixtures() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path folder = EDIT_FIXTURES_DIR;
    const std::string command = std::string("'") + EDIT_FIXTURE_SCRIPT + "' '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "making the fixtures failed";
    return folder;
  }();
  return dir;
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void put_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The tags as mutagen reads them (see mutagen_tags.py).
inline nlohmann::json mutagen_tags(const std::filesystem::path& path) {
  const std::string command = std::string("/usr/bin/python3 '") + MUTAGEN_SCRIPT + "' '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) pclose(pipe);
  auto value = nlohmann::json::parse(out, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << "mutagen said: " << out;
  return value;
}

// A picture's bytes: PNG's signature (or not) and enough bytes for any check of size.
inline std::string image_bytes(bool png, std::size_t size = 200) {
  std::string bytes = png ? std::string("\x89PNG\r\n\x1a\n", 8) : std::string("\xFF\xD8\xFF\xE0", 4);
  bytes.resize(size, '\x01');
  return bytes;
}

}  // namespace sonvella::test
