#include "apps/desktop/service/service_address.h"

#include <cstdlib>

#include "apps/desktop/service/account_store.h"
#include "apps/desktop/service/desktop_settings.h"
#include "apps/desktop/shell/settings.h"
#include "common/text.h"
#include "common/version.h"

namespace sonvella {

std::string normalize_server_url(std::string_view address) {
  std::string_view text = trim_unicode_space(address);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.starts_with("http://") || text.starts_with("https://")) return std::string(text);
  return "https://" + std::string(text);
}

std::string server_base_url(const App& app) {
  if (const char* value = std::getenv("SONVELLA_SERVER")) {
    if (is_valid_utf8(value) && !trim_unicode_space(value).empty()) return normalize_server_url(value);
  }
  if (auto account = load_settings(app).account) return normalize_server_url(account->server);
  if (auto server = read_desktop_settings(app).server) return normalize_server_url(*server);
  return normalize_server_url(builtin_server_url);
}

std::expected<std::string, std::string> set_server(const App& app, platform::SecretStore& secrets,
                                                   const std::optional<std::string>& server) {
  if (signed_in_account(app, secrets)) return std::unexpected(std::string("Sign out first"));
  std::optional<std::string> chosen;
  if (server) {
    std::string normalized = normalize_server_url(*server);
    if (normalized != normalize_server_url(builtin_server_url)) chosen = std::move(normalized);
  }
  auto written = update_desktop_settings(app, [&chosen](DesktopSettings& settings) { settings.server = chosen; });
  if (!written) return std::unexpected(written.error());
  return server_base_url(app);
}

}  // namespace sonvella
