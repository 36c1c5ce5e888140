// Putting a freshly ripped album folder online: the command `upload` and the thread that sends the
// folder's audio files one by one with the ripper's own upload client, reporting "upload" progress
// and ending with one "upload-finished" event.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "apps/ripper/commands/ripper_host.h"

namespace sonvella {

// The audio files of the folder itself (m4a, wav, flac, aiff, mp3; extension in any case), sorted
// by path. Failure: the system's text when the folder can't be listed.
std::expected<std::vector<std::filesystem::path>, std::string> list_upload_files(const std::filesystem::path& folder);

// What the wiring tells a folder upload to call after each file that went through (the online
// worker's look-again and wake).
struct FolderUploadHooks {
  std::function<void()> after_file;
};

// Adds `upload` {"folder": text}: "Sign in to Sonvella first" without the ripper's account; else
// starts the upload thread and answers null.
void add_folder_upload_commands(const ripper::AddRipperCommand& add, FolderUploadHooks hooks);

}  // namespace sonvella
