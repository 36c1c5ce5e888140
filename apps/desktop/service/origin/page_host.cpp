#include "apps/desktop/service/origin/page_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "apps/desktop/service/local_reply.h"
#include "common/text.h"
#include "platform/atomic_file.h"
#include "platform/random.h"
#include "platform/unique_fd.h"

namespace sonvella {
namespace {

constexpr std::string_view label_file_name = "page-host";
constexpr std::size_t label_bytes = 16;  // 128 bits: never guessed, and one DNS label of 32 characters

bool is_label(std::string_view text) {
  return text.size() == 2 * label_bytes && is_lower_hex(text);
}

// The kept label, when the file is a regular file of this user's holding one.
std::optional<std::string> read_label(const std::filesystem::path& file) {
  const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status{};
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
    return std::nullopt;
  char text[2 * label_bytes + 2];
  const ssize_t size = ::read(fd.get(), text, sizeof text);
  if (size <= 0) return std::nullopt;
  std::string_view label(text, static_cast<std::size_t>(size));
  if (label.ends_with('\n')) label.remove_suffix(1);
  if (!is_label(label)) return std::nullopt;
  return std::string(label);
}

std::expected<void, std::string> keep_label(const std::filesystem::path& file, const std::string& label) {
  auto written = platform::AtomicFile::open(file);
  if (!written) return std::unexpected(written.error());
  // Private before a byte of it is written.
  if (auto set = written->set_mode(0600); !set) return set;
  if (auto wrote = written->write(label + "\n"); !wrote) return wrote;
  return written->commit();
}

}  // namespace

std::string page_host_name(const std::filesystem::path& folder) {
  const auto file = folder / label_file_name;
  auto label = read_label(file);
  if (!label) {
    label = platform::random_hex(label_bytes);
    if (auto kept = keep_label(file, *label); !kept)
      std::fprintf(stderr, "Sonvella couldn't keep its page's address in %s (%s); the page's settings last until it stops.\n",
                   file.c_str(), kept.error().c_str());
  }
  return *label + "." + std::string(page_host_suffix);
}

}  // namespace sonvella
