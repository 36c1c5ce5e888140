// Folder picks for the page's file inputs: an input that accepts "inode/directory" (the page's
// folder inputs, which also carry webkitdirectory) opens a GTK folder chooser instead of WebKit's
// file chooser, and the chosen folders go to the input, which lists every file below them with its
// path from the chosen folder on, as a browser's folder picker does.
#pragma once
#include <gtk/gtk.h>

namespace sonvella::platform {

// The MIME type by which the page marks an input that takes folders.
inline constexpr const char* kFolderInputType = "inode/directory";

// Answers the file choosers of `web_view` that ask for folders; others keep WebKit's own chooser.
// The chooser belongs to `window`. Main loop thread only.
void pick_folders_for_inputs(GtkWidget* web_view, GtkWindow* window);

}  // namespace sonvella::platform
