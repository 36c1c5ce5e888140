/*
 * Turns a chosen root and a relative text into an open folder descriptor and a list of plain
 * names, and builds the failure texts the card commands answer with. The text check here refuses
 * ".." and absolute paths without looking at the disk; links can't be judged from text, so they
 * are left to open_beneath, whose EXDEV becomes the same bad path text in card_io_failure.
 */
#include "apps/desktop/cards/card_paths.h"

#include <fcntl.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "apps/desktop/cards/cards_state.h"
#include "common/text.h"
#include "platform/open_beneath.h"

namespace sonvella {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The plain names of `rel`, or none when one part isn't a plain name.
std::optional<std::vector<std::string>> plain_names(std::string_view rel) {
  if (rel.starts_with('/') || rel.starts_with('\\')) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= rel.size()) {
    const auto end = rel.find_first_of("/\\", start);
    const auto part = rel.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Empty parts and "." are dropped: "Music//./A\B" gives Music, A and B, while "" and "." give
    // no parts, meaning the card folder.
    if (!part.empty() && part != ".") {
      if (part == "..") return std::nullopt;
      // Refuses a part that starts like a drive, so "C:" fails, but so does a file named
      // "a:b.mp3".
      if (part.size() >= 2 && is_ascii_letter(part[0]) && part[1] == ':') return std::nullopt;
      // A C path ends at NUL: "Music\0/x" would address "Music".
      if (part.find('\0') != std::string_view::npos) return std::nullopt;
      parts.emplace_back(part);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) joined += '/';
    joined += parts[i];
  }
  return joined;
}

}  // namespace

std::string ResolvedCardPath::relative() const { return join(parts, parts.size()); }
// A single name gives the empty text, since its folder is the card folder.
std::string ResolvedCardPath::folder_relative() const { return join(parts, parts.empty() ? 0 : parts.size() - 1); }

std::expected<ResolvedCardPath, std::string> resolve_card_path(const Cards& cards, std::string_view root,
                                                               std::string_view rel) {
  // Comes before the disk is touched, so a root that wasn't chosen gets the same answer whether or
  // not it exists.
  if (!cards.is_allowed_root(root)) return std::unexpected(std::string(not_chosen_text));
  // open would stop at a NUL and reach a shorter path than the one that was allowed.
  if (root.empty() || root.find('\0') != std::string_view::npos) return std::unexpected(std::string(card_missing_text));
  const std::string root_text(root);
  platform::UniqueFd folder(::open(root_text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(std::string(card_missing_text));
  auto parts = plain_names(rel);
  if (!parts) return std::unexpected(std::string(bad_path_text));
  return ResolvedCardPath{std::move(folder), std::move(*parts)};
}

std::string card_failure(std::string_view name, std::string_view message) { return fmt::format("{}: {}", name, message); }

// Callers read the result: fs_sizes looks for the "NotFoundError:" prefix and not_empty_failure
// cuts at the first ": ". ENOENT gives "NotFoundError: No such file or directory (os error 2)".
std::string io_error_name(int error) {
  std::string_view name = "NotReadableError";
  switch (error) {
    case ENOENT: name = "NotFoundError"; break;
    case EACCES: case EPERM: case EROFS: name = "NoModificationAllowedError"; break;
    case ENOTDIR: case EISDIR: name = "TypeMismatchError"; break;
    case ENOSPC: case EDQUOT: name = "QuotaExceededError"; break;
    default: break;
  }
  return fmt::format("{}: {} (os error {})", name, std::generic_category().message(error), error);
}

std::string card_io_failure(int error) {
  if (error == EXDEV) return std::string(bad_path_text);
  return io_error_name(error);
}

// Valid UTF-8 passes through byte for byte. A name that had to be repaired no longer matches the
// bytes on the card, so it can't be used to reach that entry.
std::string card_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return encode_utf8(decode_utf8_lossy(bytes));
}

}  // namespace sonvella
