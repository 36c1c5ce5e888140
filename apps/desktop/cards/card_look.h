// Looking at a card without changing it: what an entry is, a folder's entries, a file's length.
// Each takes a resolved path (card_paths.h); its failures are the bridge's texts. Any thread (the
// task pool); no lock is held while the card is read.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/cards/card_paths.h"

namespace sonvella {

// "directory" or "file", following links (beneath the card); none when nothing is there or a folder
// on the way is missing or a file.
std::expected<std::optional<std::string>, std::string> card_entry_kind(const ResolvedCardPath& path);

struct CardEntry {
  std::string name;  // as text, bytes that aren't UTF-8 becoming U+FFFD
  bool is_folder;    // the entry itself, links not followed: a link is a "file"
};
// The folder's entries in the file system's order, without "." and "..". All or a failure.
std::expected<std::vector<CardEntry>, std::string> list_card_folder(const ResolvedCardPath& path);

// The length of the file that the path leads to; "TypeMismatchError: That's a folder" for a folder.
std::expected<std::uint64_t, std::string> card_file_size(const ResolvedCardPath& path);

}  // namespace sonvella
