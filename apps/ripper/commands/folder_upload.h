// Putting a freshly ripped album folder online: the command `upload`, the start the rip worker makes
// at the end of a rip, and the thread that sends the folder's audio files one by one with the
// ripper's own upload client, reporting "upload" progress and ending with one "upload-finished"
// event.
#pragma once
#include <expected>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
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

// Who follows one upload beside the page: each is told before the event with the same news is sent,
// so what it keeps is never behind what a page heard. Either may be empty.
struct FolderUploadWatch {
  std::function<void(std::uint64_t sent, std::uint64_t total)> progress;
  std::function<void(const nlohmann::ordered_json& finished)> finished;  // the "upload-finished" payload
};

// Starts the upload thread of `folder` for the signed-in account and answers at once. Failure:
// "Sign in to Sonvella first", or a sentence when no thread can be started (the program is closing,
// or the system gives none).
std::expected<void, std::string> start_folder_upload(const std::shared_ptr<ripper::RipperHost>& host,
                                                     std::string folder, FolderUploadHooks hooks,
                                                     FolderUploadWatch watch = {});

// Adds `upload` {"folder": text}: "Sign in to Sonvella first" without the ripper's account; else
// starts the upload thread and answers null.
void add_folder_upload_commands(const ripper::AddRipperCommand& add, FolderUploadHooks hooks);

}  // namespace sonvella
