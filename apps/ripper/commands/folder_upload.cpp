/*
 * Sends the audio files of one folder to the service, one file per upload call, on a thread that
 * the host starts. The caller's thread gathers account, settings and callbacks into a job, which
 * the upload thread then owns. Progress is counted in bytes over the whole folder, and the
 * outcomes of the files are summed up in one closing event. The first file that fails ends the
 * upload as "failed"; a requested stop ends it without a closing event.
 */
#include "apps/ripper/commands/folder_upload.h"

#include <algorithm>
#include <system_error>

#include "apps/ripper/core/upload.h"
#include "common/text.h"

namespace sonvella {
namespace {

// What the thread works with, held by value: account and root folder are taken at the start, so a
// later sign-out or change of settings doesn't alter a running upload. The shared pointer keeps
// the host alive until the thread is done with it.
struct FolderUploadJob {
  std::shared_ptr<ripper::RipperHost> host;
  std::string folder;
  std::string server;
  std::string token;
  std::string root;
  FolderUploadHooks hooks;
  FolderUploadWatch watch;
};

// Goes by the text after the last dot: "01 Song.FLAC" gives "flac" and passes, while ".mp3", whose
// only dot comes first, has no extension and is refused.
bool is_upload_extension(const std::filesystem::path& name) {
  const auto text = name.string();
  const auto dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0 || text == "..") return false;
  const auto extension = text.substr(dot + 1);
  if (!is_valid_utf8(extension)) return false;
  // Rips in MP3 are .mp3 files: without them an MP3 rip would upload nothing and report done.
  const auto lower = ascii_lower(extension);
  return lower == "m4a" || lower == "wav" || lower == "flac" || lower == "aiff" || lower == "mp3";
}

// A file that can't be measured counts as 0 bytes, so it only makes the progress less exact and
// doesn't end the upload.
std::uint64_t size_or_zero(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

void finish(FolderUploadJob& job, nlohmann::ordered_json payload) {
  // The watch sees the payload before emit takes it by move; the other way round it could be
  // handed an emptied value.
  if (job.watch.finished) job.watch.finished(payload);
  job.host->emit("upload-finished", std::move(payload));
}

// Sends the event "upload" {sent, total} to the page.
void emit_upload_progress(FolderUploadJob& job, std::uint64_t sent, std::uint64_t total) {
  if (job.watch.progress) job.watch.progress(sent, total);
  ripper::RipperHost& host = *job.host;
  nlohmann::ordered_json payload;
  payload["sent"] = sent;
  payload["total"] = total;
  host.emit("upload", std::move(payload));
}

void folder_upload_thread(FolderUploadJob job, std::stop_token stop) {
  const auto files = list_upload_files(job.folder);
  if (!files) return finish(job, {{"type", "failed"}, {"message", files.error()}});
  std::uint64_t total = 0;
  for (const auto& file : *files) total += size_or_zero(file);
  std::uint64_t done = 0;
  std::vector<ripper::UploadOutcome> outcomes;
  for (const auto& file : *files) {
    // The client counts from 0 for each file, so the bytes of earlier files are added. With files
    // of 30 and 70 bytes, 20 bytes into the second one the page hears sent 50 of total 100.
    auto sent = ripper::core_tus_upload(job.server, job.token, job.root, {file},
                                        [&](std::uint64_t n) { emit_upload_progress(job, done + n, total); },
                                        {.stop = stop});
    // Tested before the result, because an upload cut short by the stop may come back as an error
    // and would then be reported as "failed".
    if (stop.stop_requested()) return;  // the program ends: the page that would hear is going too
    if (!sent) return finish(job, {{"type", "failed"}, {"message", sent.error().display_text()}});
    outcomes.insert(outcomes.end(), sent->begin(), sent->end());
    done += size_or_zero(file);
    // Runs on the upload thread, also for a file whose outcome is "skipped" or "rejected", since
    // only a failed call leaves the loop.
    if (job.hooks.after_file) job.hooks.after_file();
  }
  std::uint64_t added = 0, skipped = 0;
  auto rejected = nlohmann::ordered_json::array();
  auto track_ids = nlohmann::ordered_json::array();
  // A rejected file is listed by its reason or, without one, by its file text made valid UTF-8 for
  // the JSON. A track id is kept whatever the status.
  for (const auto& outcome : outcomes) {
    if (outcome.status == "added") ++added;
    if (outcome.status == "skipped") ++skipped;
    if (outcome.status == "rejected")
      rejected.push_back(outcome.reason ? *outcome.reason : encode_utf8(decode_utf8_lossy(outcome.file.string())));
    if (outcome.track_id) track_ids.push_back(*outcome.track_id);
  }
  finish(job, {{"type", "done"}, {"added", added}, {"skipped", skipped}, {"rejected", std::move(rejected)},
               {"trackIds", std::move(track_ids)}});
}

}  // namespace

std::expected<std::vector<std::filesystem::path>, std::string> list_upload_files(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  // Only a folder that can't be opened is a failure. One without audio files gives an empty list,
  // and the upload then ends as "done" with zero counts.
  if (error) return std::unexpected(error.message());
  std::vector<std::filesystem::path> files;
  for (auto entry = entries; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (error) break;
    const auto name = entry->path().filename();
    if (is_upload_extension(name)) files.push_back(folder / name);
  }
  // Directory order is unspecified; sorting makes the files go up in the order of their names.
  std::stable_sort(files.begin(), files.end());
  return files;
}

std::expected<void, std::string> start_folder_upload(const std::shared_ptr<ripper::RipperHost>& host,
                                                     std::string folder, FolderUploadHooks hooks,
                                                     FolderUploadWatch watch) {
  auto account = host->signed_in_account();
  if (!account) return std::unexpected(std::string("Sign in to Sonvella first"));
  // Filled by position, so the order must match the struct: folder, server, token and root are all
  // strings, and swapping two of them would still compile.
  FolderUploadJob job{host, std::move(folder), account->server, account->token, host->rip_settings().folder,
                      std::move(hooks), std::move(watch)};
  try {
    if (!host->start_thread([job = std::move(job)](std::stop_token stop) mutable {
          folder_upload_thread(std::move(job), std::move(stop));
        }))
      return std::unexpected(std::string("Sonvella is closing"));
  } catch (const std::system_error&) {
    return std::unexpected(std::string("The upload couldn't start. Try again."));
  }
  return {};
}

void add_folder_upload_commands(const ripper::AddRipperCommand& add, FolderUploadHooks hooks) {
  add({"upload", CommandForm::sync,
       [hooks](const std::shared_ptr<ripper::RipperHost>& host, const CommandCall& call) -> CommandResult {
         auto folder = read_command_arg<std::string>(call, "folder");
         if (!folder) return std::unexpected(folder.error());
         if (auto started = start_folder_upload(host, std::move(*folder), hooks); !started)
           return std::unexpected(started.error());
         return {};
       }});
}

}  // namespace sonvella
