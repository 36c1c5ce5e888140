// The ripper's `account` command body: asks the service who the stored account's token belongs to
// and keeps what it answers. A refresh or sign-out applies only while the stored account is still
// the one asked about, so a late answer never overrides a sign-in or sign-out made meanwhile.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "apps/ripper/commands/ripper_host.h"

namespace sonvella::ripper {

// Blocking (the task runtime's pool). GET {server}/api/me with the ripper's agent (no redirects),
// the bearer token and X-Sonvella-App-Version "0.3.0"; a body of at most 10 MiB read as UTF-8.
// 200 with {"user": …}: the refreshed account (none when another account is stored by now); 401:
// the account is forgotten and none; anything else: the stored account as settings.json holds it.
// Failure: only the text of a failure to keep the refreshed account.
std::expected<std::optional<AccountInfo>, std::string> account_blocking(RipperHost& host, const Session& asked);

}  // namespace sonvella::ripper
