// The user's Trash: moving files there instead of deleting them, all of a list or none. The
// system's is the freedesktop Trash through GIO; tests use a scripted one that moves files into a
// folder of their choosing and fails where told.
#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sonvella::platform {

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves every path (relative ones against the current folder) to the Trash, in order. When one
  // can't be moved, the ones moved before it are moved back where they were and the failure is the
  // system's description of what went wrong with that one. Never deletes anything. Blocks; any thread.
  virtual std::expected<void, std::string> move_to_trash(const std::vector<std::filesystem::path>& paths) = 0;
};

// The freedesktop Trash of the current user (GIO's g_file_trash). Process-wide; any thread.
Trash& system_trash();

// A Trash for tests: moves each path into `bin` (renamed "<n>-<name>") and, when `fail_at` names
// a position of a list, fails there with "Scripted failure" after moving back what it moved.
class ScriptedTrash final : public Trash {
 public:
  explicit ScriptedTrash(std::filesystem::path bin) : bin_(std::move(bin)) {}
  std::optional<std::size_t> fail_at;
  std::expected<void, std::string> move_to_trash(const std::vector<std::filesystem::path>& paths) override;
  // Every path moved and not moved back, as given.
  const std::vector<std::filesystem::path>& moved() const { return moved_; }

 private:
  std::filesystem::path bin_;
  std::size_t counter_ = 0;
  std::vector<std::filesystem::path> moved_;
};

// The current trash of `move_to_trash`: the system's unless a test set another (null: the system's).
void use_trash(Trash* trash);
// Moves the paths to the current trash (see Trash::move_to_trash).
std::expected<void, std::string> move_to_trash(const std::vector<std::filesystem::path>& paths);

}  // namespace sonvella::platform
