#include "apps/desktop/shell/app_context.h"

#include <fmt/format.h>

#include "common/version.h"

namespace sonvella {
namespace {

// The outside hosts the page may embed or play previews from: the music store's player and song
// previews, the video site's privacy-enhanced embed host, and the maker's own site.
constexpr std::string_view policy_directives[][2] = {
    {"default-src", "'self'"},
    {"script-src", "'self' 'wasm-unsafe-eval'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"img-src", "'self' data: blob:"},
    {"media-src", "'self' blob: https://*.itunes.apple.com https://*.mzstatic.com"},
    {"frame-src",
     "https://bandcamp.com https://www.youtube-nocookie.com https://sonvella.com http://127.0.0.1:* "
     "http://localhost:*"},
    {"worker-src", "'self' blob:"},
    {"connect-src", "'self' ipc: http://ipc.localhost"},
    {"font-src", "'self' data:"},
    {"object-src", "'none'"},
    {"base-uri", "'self'"},
    {"form-action", "'self'"},
};

// The page's own icon files, so that the window shows the picture the page and its bookmarks show.
// Not the 512-pixel one: at a megabyte it is over what an X window property takes, and dropped.
constexpr std::string_view window_icon_files[] = {"/player-icon-32.png", "/player-icon-192.png"};

}  // namespace

std::string AppContext::page_policy() const {
  std::string policy;
  for (const auto& [name, sources] : policy_directives) {
    if (!policy.empty()) policy += "; ";
    policy += fmt::format("{} {}", name, sources);
    if (name == std::string_view("script-src") && assets)
      for (std::string_view hash : assets->index_inline_script_hashes)
        policy += hash.starts_with('\'') ? fmt::format(" {}", hash) : fmt::format(" '{}'", hash);
  }
  return policy;
}

AppContext build_app_context() {
  AppContext context;
  context.product_name = product_name;
  context.version = app_version;
  context.identifier = app_identifier;
  context.content_security_policy = AppContext{}.page_policy();
  context.assets = &embedded_web_assets();
  return context;
}

std::vector<std::string> window_icon_pngs(const AppContext& context) {
  std::vector<std::string> icons;
  if (!context.assets) return icons;
  for (std::string_view file : window_icon_files) {
    ResolvedAsset asset;
    if (resolve_asset(*context.assets, file, asset) == AssetLookup::found && asset.mime_type == "image/png")
      icons.push_back(std::move(asset.body));
  }
  return icons;
}

}  // namespace sonvella
