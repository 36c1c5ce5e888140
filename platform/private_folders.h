// The program's own folders (its data, config and cache folders): made 0700, with the files it
// keeps in them 0600, whatever the umask, since other users of the computer may be able to read
// the home folder. Everything outside them (the user's music, rips, downloads, cards) keeps the
// permissions the user's umask gives.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace sonvella::platform {

// Takes `folders` as the program's own (empty paths are skipped; later calls add to the earlier
// ones) and tightens what an earlier version left in them readable by others: each folder below
// them becomes 0700 and each file loses its group and other bits. Links are neither followed nor
// changed. Folders that don't exist yet are left to whoever makes them. Any thread; blocks on the
// file system.
void claim_private_folders(const std::vector<std::filesystem::path>& folders);

// Whether `path` is one of the program's own folders or lies below one (compared part by part).
bool in_private_folder(const std::filesystem::path& path);

// The permission bits for a new file at `path`: 0600 in the program's own folders, 0644 elsewhere
// (the umask applies on top).
unsigned new_file_mode(const std::filesystem::path& path);

// Makes `folder` with every missing folder above it; each one made at or below one of the
// program's own folders is 0700. Failure: the operating system's description of the error.
std::expected<void, std::string> make_folders(const std::filesystem::path& folder);

}  // namespace sonvella::platform
