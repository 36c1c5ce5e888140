// Where every file command of the card bridge begins: (`root`, `rel`) resolved to an open card
// folder and plain names below it, and the failure texts of the bridge ("Name: message").
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace sonvella {

class Cards;

// A path below an allowed, present card. Everything under it is reached beneath `root`, so a link
// or a rename on the card can't lead a command outside the card.
struct ResolvedCardPath {
  platform::UniqueFd root;         // the card folder, opened O_PATH (a link to a folder passes)
  std::vector<std::string> parts;  // plain names below it; empty for the card folder itself

  bool is_card_itself() const { return parts.empty(); }
  // The parts joined with "/"; "" for the card itself.
  std::string relative() const;
  // The parts above the last one joined with "/" (the entry's folder); "" at the top. Needs parts.
  std::string folder_relative() const;
  const std::string& name() const { return parts.back(); }
};

// Refusals, in this order: `root` not allowed ("NotAllowedError: That folder wasn't chosen for a
// player"); `root` not a present folder ("NotFoundError: The card isn't there"); `rel` not made of
// plain names (begins with a separator, has "..", a drive designation or a NUL): "NotAllowedError:
// Bad path". Takes the roots' lock only for the membership test; one open of `root`. Any thread.
std::expected<ResolvedCardPath, std::string> resolve_card_path(const Cards& cards, std::string_view root,
                                                               std::string_view rel);

// "Name: message".
std::string card_failure(std::string_view name, std::string_view message);
// The failure text of an errno value: its browser error name, ": ", the system's text and
// " (os error N)".
std::string io_error_name(int error);
// As io_error_name, except that a path leaving the card (EXDEV from a lookup beneath it) is
// "NotAllowedError: Bad path".
std::string card_io_failure(int error);

inline constexpr std::string_view bad_path_text = "NotAllowedError: Bad path";
inline constexpr std::string_view card_missing_text = "NotFoundError: The card isn't there";
inline constexpr std::string_view not_chosen_text = "NotAllowedError: That folder wasn't chosen for a player";

// Text the page can show for a name or path from the file system: each byte that isn't part of
// valid UTF-8 becomes U+FFFD, so no JSON answer can fail on it.
std::string card_text(std::string_view bytes);

}  // namespace sonvella
