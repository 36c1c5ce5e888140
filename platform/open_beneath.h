// Opening entries only beneath one open folder: a path that ".." or a link would lead out of the
// folder is refused instead of followed, and the magic links of /proc are never followed. The card
// bridge reaches everything on a card this way, so a link on the card can't make it act elsewhere.
#pragma once
#include <string_view>

#include "platform/unique_fd.h"

namespace sonvella::platform {

// Opens `relative` (parts joined with "/"; empty means the folder itself) below the open folder
// `folder_fd` with `flags` (O_CLOEXEC is added) and `mode`. Links inside the folder are followed
// unless `flags` holds O_NOFOLLOW. Answers the descriptor, or the errno value: EXDEV when the path
// would leave the folder. Any thread; blocks on the file system.
struct OpenBeneathResult {
  UniqueFd fd;
  int error = 0;
};
OpenBeneathResult open_beneath(int folder_fd, std::string_view relative, int flags, unsigned mode = 0);

}  // namespace sonvella::platform
