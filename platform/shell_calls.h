// A record of what the page asked the desktop to do (open an address, a file or a folder, fill the
// screen), for runs without a desktop: with SONVELLA_SHELL_CALLS naming a file, each such call is
// one JSON line appended to it and nothing is launched, so tests read what a click asked for.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/opener.h"

namespace sonvella::platform {

// The file SONVELLA_SHELL_CALLS names, or none when calls aren't recorded.
std::optional<std::filesystem::path> shell_calls_file();

// Appends `call` as one line to `file`; any thread. False when the file can't be written.
bool record_shell_call(const std::filesystem::path& file, const nlohmann::json& call);

// An opener that records {"call": "open_url"|"open_path"|"reveal", "url"|"path": ...} and answers true.
std::unique_ptr<Opener> make_recording_opener(std::filesystem::path file);

}  // namespace sonvella::platform
