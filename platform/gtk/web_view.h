// The window's web view: an ephemeral session (cookies, storage and caches end with the run),
// media and autoplay allowed, and the handlers that keep the page on its origin (navigation, new windows,
// alert/confirm as native message boxes, downloads), hand it the mouse's history buttons and pick
// folders for its folder inputs.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/window.h"

namespace sonvella::platform {

// Creates the web view for `window` (not yet loading anything); answers null with `error` set
// when WebKit can't make it. Main loop thread only. The handlers keep a copy of `config`.
GtkWidget* create_web_view(const WindowConfig& config, GtkWindow* window, std::string& error);

// Starts loading `url` in a web view made by create_web_view.
void load_page(GtkWidget* web_view, const std::string& url);

// Asks the page to hand over what it still holds (changes not yet sent, the player's place) before
// the window closes, and calls `done` once it has, or failed to (a page without the hook answers at
// once). A window that closes can't count on the page's own way out: nothing the page sends while
// it is torn down arrives. `done` runs on the main loop, never once `cancellable` is cancelled.
// Main loop thread only.
void ask_page_before_close(GtkWidget* web_view, GCancellable* cancellable, std::function<void()> done);

}  // namespace sonvella::platform
