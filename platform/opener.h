// Opening addresses and files with the system's default handlers, and showing a file in the file manager.
#pragma once
#include <filesystem>
#include <string>

namespace sonvella::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands a URL (http, https, mailto, or a file URI) to the default handler. False when it failed.
  virtual bool open_url(const std::string& url) = 0;
  // Opens a file or folder with its default program (by default: its file URI through open_url).
  // False when it failed.
  virtual bool open_path(const std::filesystem::path& path);
  // Opens the file manager with `path` selected; opens its folder when selecting isn't possible.
  virtual bool reveal(const std::filesystem::path& path) = 0;
};

// The desktop's default handlers (GIO, and the file manager's D-Bus interface for reveal).
Opener& system_opener();

}  // namespace sonvella::platform
