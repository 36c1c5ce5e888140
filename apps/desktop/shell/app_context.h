// The build's fixed configuration of the page: identity, the page policy, the updater's address.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/shell/web_assets.h"

namespace sonvella {

// The program's identifier: the reverse-domain form of the service's domain with ".desktop".
inline constexpr std::string_view app_identifier = "com.sonvella.kestle.desktop";

struct AppContext {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;       // also the credential store's service name for the sign-in token
  std::string content_security_policy;  // without the inline script hashes
  const WebAssetTable* assets = nullptr;
  // The policy sent with pages: the configured one with the page's inline script hashes in script-src.
  std::string page_policy() const;
};

// Built once at start-up; holds only constants.
AppContext build_app_context();

// The program's own icon, smallest first, as the PNG files the embedded page carries: the window
// and the task switcher pick the size they draw. Empty when the program was built without the page.
std::vector<std::string> window_icon_pngs(const AppContext& context);

}  // namespace sonvella
