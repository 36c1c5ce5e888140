/*
 * Asks the service about one session and reconciles its answer with the account the host keeps. An
 * unreachable server, a body that isn't valid UTF-8 or a user record that can't be read changes
 * nothing: the caller gets the stored account back.
 */
#include "apps/ripper/commands/account.h"

#include "apps/ripper/core/upload.h"
#include "common/text.h"

namespace sonvella::ripper {
namespace {

constexpr std::uint64_t max_me_bytes = 10 * 1024 * 1024;

}  // namespace

std::expected<std::optional<AccountInfo>, std::string> account_blocking(RipperHost& host, const Session& asked) {
  const auto agent = core_upload_agent();
  HttpRequest request;
  request.url = asked.server + "/api/me";
  request.headers = {{"Authorization", "Bearer " + asked.token},
                     {"X-Sonvella-App-Version", std::string(ripper_app_version)}};
  request.max_redirects = 0;  // the token goes to the stored server only
  request.max_body_bytes = max_me_bytes;
  const auto answer = agent->fetch(request);
  if (!answer || !is_valid_utf8(answer->body)) return host.stored_account();
  if (answer->status == 200) {
    const auto user = read_me(answer->body);
    if (!user) return host.stored_account();
    // Server and token are carried over from the session asked about; only email, username and
    // kestle come from the answer.
    Session refreshed{asked.server, asked.token, user->email, user->username, user->kestle};
    auto kept = host.refresh_sign_in(asked, refreshed);
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) return host.stored_account();  // signed in or out elsewhere meanwhile: that stands
    return *kept;
  }
  // Status and body are judged together by the upload client's error reader; an error of another
  // kind falls through and leaves the account stored.
  if (upload_error_message(static_cast<std::uint16_t>(answer->status), answer->body).kind == CoreError::Kind::SignedOut) {
    host.forget_account_if_current(asked);
    return host.stored_account();  // none, unless another account was signed in meanwhile
  }
  return host.stored_account();
}

}  // namespace sonvella::ripper
