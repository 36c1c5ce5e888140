#include "platform/gtk/folder_picks.h"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/gtk/gtk_dialogs.h"
#include "platform/known_folders.h"

namespace sonvella::platform {
namespace {

bool asks_for_folders(WebKitFileChooserRequest* request) {
  const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
  for (; types && *types; ++types)
    if (std::string_view(*types) == kFolderInputType) return true;
  return false;
}

// The Music folder, else home: a folder rather than the recent files, among which a folder typed
// into the chooser can't be chosen.
std::filesystem::path start_folder() {
  std::error_code failure;
  if (const auto music = user_music_folder(); music && std::filesystem::is_directory(*music, failure)) return *music;
  return g_get_home_dir();
}

// One request waiting for its chooser. The window may go before the chooser opens; the weak
// pointer then reads null and the chooser has no parent.
struct FolderRequest {
  WebKitFileChooserRequest* request;
  GtkWindow* window;
};

// Runs outside WebKit's signal: the chooser waits in a nested loop, and the page is answered
// once the user has chosen. WebKit lists the files below each folder for an input that takes
// folders (its relative paths start with the chosen folder's name); nothing else reaches the page.
gboolean run_folder_chooser(gpointer data) {
  auto* waiting = static_cast<FolderRequest*>(data);
  GtkDialogs dialogs(waiting->window);
  const auto chosen = dialogs.open({.directory = true,
                                    .multiple = webkit_file_chooser_request_get_select_multiple(waiting->request) != FALSE,
                                    .start_folder = start_folder()});
  if (chosen) {
    std::vector<const gchar*> paths;
    for (const auto& folder : *chosen) paths.push_back(folder.c_str());
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(waiting->request, paths.data());
  } else {
    webkit_file_chooser_request_cancel(waiting->request);
  }
  if (waiting->window) g_object_remove_weak_pointer(G_OBJECT(waiting->window), reinterpret_cast<gpointer*>(&waiting->window));
  g_object_unref(waiting->request);
  delete waiting;
  return G_SOURCE_REMOVE;
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer window) {
  if (!asks_for_folders(request)) return FALSE;  // WebKit's own chooser for files
  auto* waiting = new FolderRequest{WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)), GTK_WINDOW(window)};
  g_object_add_weak_pointer(G_OBJECT(waiting->window), reinterpret_cast<gpointer*>(&waiting->window));
  g_idle_add(run_folder_chooser, waiting);
  return TRUE;
}

}  // namespace

void pick_folders_for_inputs(GtkWidget* web_view, GtkWindow* window) {
  g_signal_connect(web_view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), window);
}

}  // namespace sonvella::platform
