// The program's own sentence for a file operation that failed for a reason the user can mend: a full
// disk, a disk that can only be read, a file or folder the user may not change. Says what couldn't
// be done, where, and what to do; the system's bare text ("No space left on device") never reaches
// the user for these.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace sonvella {

// `action` says what couldn't be done and on which file ("Couldn't keep a copy of 01.flac");
// `folder` names the folder to make writable. None for any other errno value, whose own text the
// caller keeps. Pure.
std::optional<std::string> mendable_file_failure(int error, std::string_view action, std::string_view folder);

// The same for a failure known only by the system's text for its errno value (strerror's words, as
// file helpers pass them up). Pure.
std::optional<std::string> mendable_file_failure(std::string_view system_text, std::string_view action,
                                                 std::string_view folder);

}  // namespace sonvella
