// File downloads into the user's Downloads folder: the check of `download_file` and the thread
// that fetches the file and reports through the "download" event.
#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sonvella {

class App;

// The name a 200 answer's content-disposition gives (filename*= when usable, else the last
// filename=), or none; a value holding a byte outside tab and 0x20..0x7E gives none.
std::optional<std::string> content_disposition_name(std::string_view value);
// The last part of the path before its query ("" for a path ending in "/").
std::string fallback_download_name(std::string_view path);

// Checks the path ("That isn't a Sonvella download") and the sign-in ("Sign in first"), then starts
// the download on a thread of its own and returns at once.
std::expected<void, std::string> download_file(App& app, std::string path);

// The download itself, on the caller's thread: sends "saving" then "done" or "failed", or "failed"
// alone. Never leaves a ".download" file after a failure it sees, never replaces a file.
// `stopping`, when set, is asked between pieces and about once a second while the answer waits:
// true ends the download as a failure.
void download_worker(App& app, std::string path, std::string base, std::string token,
                     std::function<bool()> stopping = nullptr);

}  // namespace sonvella
