// Runs a fuzz target without libFuzzer, so that every build, with any compiler, keeps reading the
// seeds safely: `fuzz_corpus NAME FOLDER...` gives the target every file of the folders, prefixes of
// it (every one of a short file, 256 spread evenly over a long one) and a fixed series of byte
// changes of it (300 per file, or SONVELLA_FUZZ_CHANGES). Exits non-zero only by crashing or for an
// unknown target, so under the sanitizers it shows that the seeds and their neighbours read safely.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_targets.h"

namespace {

constexpr std::size_t kMostPrefixes = 256;

const sonvella::fuzz::FuzzTarget* find_target(std::string_view name) {
  for (const auto& target : sonvella::fuzz::all_fuzz_targets())
    if (target.name == name) return &target;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const auto* target = argc > 1 ? find_target(argv[1]) : nullptr;
  if (!target) {
    std::fprintf(stderr, "usage: fuzz_corpus TARGET FOLDER...; targets:");
    for (const auto& known : sonvella::fuzz::all_fuzz_targets()) std::fprintf(stderr, " %s", known.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::mt19937 random(1);
  const char* changes_text = std::getenv("SONVELLA_FUZZ_CHANGES");
  const long changes = changes_text ? std::atol(changes_text) : 300;
  std::size_t inputs = 0;
  for (int i = 2; i < argc; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      const std::size_t step = bytes.size() / kMostPrefixes + 1;
      for (std::size_t length = 0; length <= bytes.size(); length += step, ++inputs)
        target->one_input(bytes.data(), length);
      for (long change = 0; change < changes && !bytes.empty(); ++change, ++inputs) {
        std::vector<std::uint8_t> changed = bytes;
        for (long k = 0; k < 1 + change % 4; ++k)
          changed[random() % changed.size()] = static_cast<std::uint8_t>(random());
        target->one_input(changed.data(), changed.size());
      }
    }
  }
  std::printf("%s: %zu inputs\n", target->name, inputs);
  return 0;
}
