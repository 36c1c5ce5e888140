// Runs a fuzz target without libFuzzer: every file of the corpus folders given, each of its
// prefixes, and a fixed series of byte changes of it (300 per file, or SONVELLA_FUZZ_CHANGES). Exits non-zero only by crashing, so under
// the sanitizers it shows that the corpus and its neighbours are read safely.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::mt19937 random(1);
  const char* changes_text = std::getenv("SONVELLA_FUZZ_CHANGES");
  const long changes = changes_text ? std::atol(changes_text) : 300;
  std::size_t inputs = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      std::ifstream file(entry.path(), std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      for (std::size_t length = 0; length <= bytes.size(); ++length, ++inputs)
        LLVMFuzzerTestOneInput(bytes.data(), length);
      for (long change = 0; change < changes && !bytes.empty(); ++change, ++inputs) {
        std::vector<std::uint8_t> changed = bytes;
        for (long k = 0; k < 1 + change % 4; ++k)
          changed[random() % changed.size()] = static_cast<std::uint8_t>(random());
        LLVMFuzzerTestOneInput(changed.data(), changed.size());
      }
    }
  }
  std::printf("%zu inputs\n", inputs);
  return 0;
}
