/*
 * Turns each opener call into a small JSON object that record_shell_call appends as one line. The
 * file is opened anew for each record, so no descriptor is shared between openers or threads.
 */
#include "platform/shell_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace sonvella::platform {
namespace {

class RecordingOpener final : public Opener {
 public:
  explicit RecordingOpener(std::filesystem::path file) : file_(std::move(file)) {}
  bool open_url(const std::string& url) override {
    return record_shell_call(file_, {{"call", "open_url"}, {"url", url}});
  }
  bool open_path(const std::filesystem::path& path) override {
    return record_shell_call(file_, {{"call", "open_path"}, {"path", path.string()}});
  }
  bool reveal(const std::filesystem::path& path) override {
    return record_shell_call(file_, {{"call", "reveal"}, {"path", path.string()}});
  }

 private:
  std::filesystem::path file_;
};

}  // namespace

std::optional<std::filesystem::path> shell_calls_file() {
  const char* file = std::getenv("SONVELLA_SHELL_CALLS");
  // A variable set to nothing counts as unset.
  if (!file || !*file) return std::nullopt;
  return std::filesystem::path(file);
}

bool record_shell_call(const std::filesystem::path& file, const nlohmann::json& call) {
  // One write of a whole line to a file opened for appending: lines of concurrent calls never mix.
  const std::string line = call.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // The mode applies only when this call creates the file. Missing parent folders aren't made, so
  // the open then fails.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short count is a failure too; writing the rest separately could put it after another
  // caller's line.
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return written;
}

std::unique_ptr<Opener> make_recording_opener(std::filesystem::path file) {
  return std::make_unique<RecordingOpener>(std::move(file));
}

}  // namespace sonvella::platform
