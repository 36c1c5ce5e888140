/*
 * Brings address text into one canonical form and picks the address in effect, passing the
 * environment's value or the built-in one through that same form.
 */
#include "apps/desktop/service_address.h"

#include <cstdlib>

#include "apps/desktop/text.h"
#include "apps/desktop/version.h"

namespace sonvella {

std::string normalize_server_url(std::string_view address) {
  std::string_view text = trim_unicode_space(address);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.starts_with("http://") || text.starts_with("https://")) return std::string(text);
  return "https://" + std::string(text);
}

std::string server_base_url(App& app) {
  if (const char* value = std::getenv("SONVELLA_SERVER")) {
    // A value that isn't valid UTF-8 counts as not set, just like a blank one, and the built-in
    // address is used.
    if (is_valid_utf8(value) && !trim_unicode_space(value).empty()) return normalize_server_url(value);
  }
  return normalize_server_url(builtin_server_url);
}

}  // namespace sonvella
