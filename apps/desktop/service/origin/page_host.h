// The page's host name: "<label>.sonvella.localhost", where the label is this install's own. Every
// port of a host name shares its cookies, and any local user may serve some port of a name every
// install shares; a label only this user can read keeps the page's session cookie from them. The
// label is made once and kept, so the page's origin, and with it its stored state, stays the same
// from one start to the next.
#pragma once
#include <filesystem>
#include <string>

namespace sonvella {

// The page host name kept in `folder` (the program's data folder), made there on first use in a
// file only this user can read. Never fails: when the name can't be read or kept, a fresh one is
// used for this run and one line on standard error says so (the page's stored state then doesn't
// carry over to the next start).
std::string page_host_name(const std::filesystem::path& folder);

}  // namespace sonvella
