// Fuzz target: any bytes as the earlier rip log that a partial re-rip extends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "apps/ripper/core/riplog.h"
#include "platform/atomic_file.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// One folder per process, in memory where the system has /dev/shm, since every append is synced.
const std::filesystem::path& log_folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/rip-log-fuzz-XXXXXX");
    if (!::mkdtemp(pattern.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(log_folder()); });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sonvella::ripper;
  const auto path = log_folder() / "Rip log.txt";
  if (!sonvella::platform::replace_file(path, sonvella::fuzz::as_text(data, size))) std::abort();
  RipJob again;
  again.tracks = {2};
  RipReport report;
  report.tracks.emplace_back().number = 2;
  if (!append_rip_log(path, "Track 2 read again\n", again, 3, report)) std::abort();
  return 0;
}
