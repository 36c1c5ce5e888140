// What the window's web view may load: its own origin and a few embedded players; every other
// web or mail address goes to the system's default handler instead.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace sonvella {

class App;

// True to let the web view go to `address`; otherwise hands http(s)/mailto addresses to the system.
// `page_host` is the page's host name (`fresh_page_host_name`), the app's own.
bool filter_navigation(App& app, std::string_view page_host, const std::string& address);
// Never opens a window; hands http(s)/mailto addresses that aren't the app's own to the system.
void open_external_link(App& app, std::string_view page_host, const std::string& address);
// Where a download the web view proposes under `proposed_name` is saved.
std::filesystem::path save_webview_download(const std::string& proposed_name);

}  // namespace sonvella
