#include "platform/opener.h"

#include <gio/gio.h>

#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <system_error>

namespace sonvella::platform {
namespace {

// The file manager gets this long to answer before the folder is opened instead.
constexpr int kShowItemsTimeoutMs = 3000;

bool display_available() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Only these reach the desktop's handlers; other schemes may name programs the user never
// meant a page to start.
bool scheme_allowed(const std::string& url) {
  const char* scheme = g_uri_peek_scheme(url.c_str());
  if (!scheme) return false;
  for (std::string_view allowed : {"http", "https", "mailto", "tel", "file"})
    if (allowed == scheme) return true;
  return false;
}

std::string file_uri(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return {};
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  if (!uri) return {};
  std::string text(uri);
  g_free(uri);
  return text;
}

// Asks the file manager over D-Bus to open the item's folder with the item selected.
bool show_item_in_file_manager(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr,
      &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

class SystemOpener final : public Opener {
 public:
  bool open_url(const std::string& url) override {
    // Without a display the handlers have nowhere to show anything.
    if (!display_available() || !scheme_allowed(url)) return false;
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    g_clear_error(&error);
    return opened;
  }

  bool reveal(const std::filesystem::path& path) override {
    if (!display_available()) return false;
    const std::string uri = file_uri(path);
    if (uri.empty()) return false;
    if (show_item_in_file_manager(uri)) return true;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(path, error).parent_path();
    return !error && open_url(file_uri(folder));
  }
};

}  // namespace

bool Opener::open_path(const std::filesystem::path& path) {
  const std::string uri = file_uri(path);
  return !uri.empty() && open_url(uri);
}

Opener& system_opener() {
  static SystemOpener opener;
  return opener;
}

}  // namespace sonvella::platform
