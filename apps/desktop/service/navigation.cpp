/*
 * Sorts the addresses the web view wants to go to into three outcomes: load here, hand to the
 * system's opener, or drop. The checks run from the app's own origin to the embedded players, and
 * what is left goes to the opener only for http, https and mailto. Downloads get a path in the
 * downloads folder built from the proposed name.
 */
#include "apps/desktop/service/navigation.h"

#include "apps/desktop/core/app.h"
#include "apps/desktop/service/local_reply.h"
#include "apps/desktop/service/service_address.h"
#include "apps/desktop/shell/download_names.h"
#include "common/url.h"

namespace sonvella {
namespace {

// Hosts of the players the page embeds, by role.
constexpr std::string_view music_store_host = "bandcamp.com";
constexpr std::string_view video_embed_host = "www.youtube-nocookie.com";
constexpr std::string_view first_ad_host = "doubleclick.net";
constexpr std::string_view second_ad_host = "googlesyndication.com";
constexpr std::string_view ad_sdk_host = "imasdk.googleapis.com";

// The dot before the base must be there: "ads.doubleclick.net" matches "doubleclick.net", while
// "notdoubleclick.net" and ".doubleclick.net" don't.
bool is_host_or_subdomain(std::string_view host, std::string_view base) {
  return host == base || (host.size() > base.size() + 1 && host.ends_with(base) &&
                          host[host.size() - base.size() - 1] == '.');
}

bool allowed_embed(const ParsedUrl& url) {
  if (url.scheme != "https" || url.host.empty()) return false;
  if (url.host == music_store_host && url.path.starts_with("/EmbeddedPlayer/")) return true;
  return is_host_or_subdomain(url.host, video_embed_host) || is_host_or_subdomain(url.host, first_ad_host) ||
         is_host_or_subdomain(url.host, second_ad_host) || url.host == ad_sdk_host;
}

// Scheme, host and effective port must all equal the service's, so the same path on another port
// doesn't count.
bool is_service_video_page(App& app, const ParsedUrl& url) {
  const auto service = parse_url(server_base_url(app));
  return service && service->scheme == url.scheme && service->host == url.host &&
         service->effective_port() == url.effective_port() && url.path == "/embed/video";
}

}  // namespace

bool filter_navigation(App& app, std::string_view page_host, const std::string& address) {
  if (is_app_origin(address, page_host)) return true;
  const auto url = parse_url(address);
  if (!url) return false;
  // Must come before the hand-off below, which would otherwise open an https player in the
  // system's handler.
  if (allowed_embed(*url) || is_service_video_page(app, *url)) return true;
  if (url->scheme == "http" || url->scheme == "https" || url->scheme == "mailto") app.opener().open_url(address);
  return false;
}

void open_external_link(App& app, std::string_view page_host, const std::string& address) {
  const auto url = parse_url(address);
  if (!url || is_app_origin(address, page_host)) return;
  if (url->scheme == "http" || url->scheme == "https" || url->scheme == "mailto") app.opener().open_url(address);
}

std::filesystem::path save_webview_download(const std::string& proposed_name) {
  // Keeps the last path component only: "a/b/song.flac" becomes "song.flac".
  const std::string file_name = std::filesystem::path(proposed_name).filename().string();
  return unique_file_path(downloads_folder(), safe_file_name(file_name));
}

}  // namespace sonvella
