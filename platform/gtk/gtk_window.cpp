// The main window on GTK 3: size limits, the saved window state, the web view, and closing
// the window ending the main loop once the page has handed over what it still held.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/web_view.h"
#include "platform/gtk/window_state.h"
#include "platform/main_loop.h"
#include "platform/window.h"

namespace sonvella::platform {
namespace {

// Moves and resizes come in bursts while the user drags; the file is written once they settle.
constexpr guint kStateSaveDelayMs = 500;
// How long a closed window waits for the page to hand over its last changes: a page that hangs
// or has gone must not keep the program from ending.
constexpr guint kPageHandOverLimitMs = 3000;
// A saved size beyond any real screen is junk, not a size to open at.
constexpr int kLargestSize = 16384;

// True when enough of the rectangle lies on some monitor to grab the window by its title bar;
// a window saved on a monitor that has since gone is then placed by the window manager instead.
bool lies_on_a_monitor(const GdkRectangle& frame) {
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle monitor;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &monitor);
    GdkRectangle common;
    if (gdk_rectangle_intersect(&frame, &monitor, &common) && common.width >= 100 && common.height >= 50)
      return true;
  }
  return false;
}

// The work area of the monitor under the middle of `frame`, else of the primary monitor (or the
// first); empty when there is none.
ScreenArea work_area_for(const std::optional<GdkRectangle>& frame) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  if (frame) monitor = gdk_display_get_monitor_at_point(display, frame->x + frame->width / 2, frame->y + frame->height / 2);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

// The icon for this window and, as the default, for every dialog it opens. A file that doesn't
// decode is left out rather than keeping the window from opening.
void set_window_icons(GtkWindow* window, const std::vector<std::string>& pngs) {
  GList* icons = nullptr;
  for (const auto& png : pngs) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
      icons = g_list_append(icons, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  if (!icons) return;
  gtk_window_set_default_icon_list(icons);
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

class GtkMainWindow final : public Window {
 public:
  explicit GtkMainWindow(const WindowConfig& config) : config_(config) {}
  GtkMainWindow(const GtkMainWindow&) = delete;
  GtkMainWindow& operator=(const GtkMainWindow&) = delete;

  ~GtkMainWindow() override {
    cancel_pending_save();
    stop_waiting_for_page();
    if (window_) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
    }
  }

  bool build(std::string& error) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, config_.title.c_str());
    set_window_icons(window, config_.icon_pngs);
    GdkGeometry limits{};
    limits.min_width = config_.min_width;
    limits.min_height = config_.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    restore_state();

    GtkWidget* web_view = create_web_view(config_, window, error);
    if (!web_view) {
      gtk_widget_destroy(window_);
      window_ = nullptr;
      return false;
    }
    gtk_container_add(GTK_CONTAINER(window_), web_view);
    web_view_ = web_view;
    dialogs_ = std::make_unique<GtkDialogs>(window);

    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    gtk_widget_show_all(window_);
    load_page(web_view, config_.start_url);
    return true;
  }

  void bring_forward() override {
    // A window on its way out isn't shown again for the moment it has left.
    if (!window_ || closing_) return;
    gtk_widget_show(window_);
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }

  Dialogs& dialogs() override { return *dialogs_; }

  std::expected<void, std::string> set_full_screen(bool on) override {
    if (!window_) return std::unexpected(std::string("The window is closed"));
    if (on) gtk_window_fullscreen(GTK_WINDOW(window_));
    else gtk_window_unfullscreen(GTK_WINDOW(window_));
    return {};
  }

  bool is_full_screen() override {
    GdkWindow* surface = window_ ? gtk_widget_get_window(window_) : nullptr;
    return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN);
  }

 private:
  void restore_state() {
    GtkWindow* window = GTK_WINDOW(window_);
    const auto saved = config_.state_file.empty() ? std::nullopt : load_window_state(config_.state_file);
    if (saved) state_ = *saved;
    if (state_.width <= 0 || state_.height <= 0) {
      state_.width = config_.width;
      state_.height = config_.height;
    }
    state_.width = std::clamp(state_.width, config_.min_width, std::max(config_.min_width, kLargestSize));
    state_.height = std::clamp(state_.height, config_.min_height, std::max(config_.min_height, kLargestSize));
    // The saved place is where the frame stood: it is given back as it was, and fitted to the screen
    // once the window is shown and its real frame known (fit_when_shown). A window that opens
    // anywhere else is fitted now, with room for a frame of a likely size: a size chosen on a larger
    // screen (or the default on a small one) would put the window's foot, and the player bar with
    // it, past the screen's edge.
    const bool placed = saved && lies_on_a_monitor(GdkRectangle{state_.x, state_.y, state_.width, state_.height});
    if (!placed) fit_to_work_area(state_, work_area_for(std::nullopt), config_.min_width, config_.min_height);
    gtk_window_set_default_size(window, state_.width, state_.height);
    if (placed) {
      gtk_window_move(window, state_.x, state_.y);
      fit_when_shown_ = true;
    } else {
      gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_decorated(window, state_.decorated);
    if (state_.maximized) gtk_window_maximize(window);
    if (state_.fullscreen) gtk_window_fullscreen(window);
    // A window saved as hidden is shown all the same: the program has no other way to be reached.
    state_.visible = true;
  }

  // A window given back its saved place, once shown: moved or shrunk only as far as its real frame
  // would cross the edges of the screen it stands on (a smaller screen, a panel added since).
  void fit_when_shown() {
    GdkWindow* surface = gtk_widget_get_window(window_);
    if (!fit_when_shown_ || !surface) return;
    fit_when_shown_ = false;
    if (gdk_window_get_state(surface) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return;
    GdkRectangle frame;
    gdk_window_get_frame_extents(surface, &frame);
    WindowState fitted;
    gtk_window_get_size(GTK_WINDOW(window_), &fitted.width, &fitted.height);
    fitted.x = frame.x;
    fitted.y = frame.y;
    const WindowState shown = fitted;
    fit_to_work_area(fitted, work_area_for(frame), config_.min_width, config_.min_height,
                     FrameSize{frame.width - shown.width, frame.height - shown.height});
    if (fitted.width != shown.width || fitted.height != shown.height)
      gtk_window_resize(GTK_WINDOW(window_), fitted.width, fitted.height);
    if (fitted.x != shown.x || fitted.y != shown.y) gtk_window_move(GTK_WINDOW(window_), fitted.x, fitted.y);
  }

  // Size and place are kept only for the normal state, so that unmaximizing after a restart
  // returns to the size the user chose. Read when saving rather than at each configure event:
  // the maximized flag may arrive after the configure event of the maximized size.
  void track_geometry() {
    GdkWindow* surface = gtk_widget_get_window(window_);
    const GdkWindowState now = surface ? gdk_window_get_state(surface) : GdkWindowState(0);
    state_.maximized = now & GDK_WINDOW_STATE_MAXIMIZED;
    state_.fullscreen = now & GDK_WINDOW_STATE_FULLSCREEN;
    if (now & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)) return;
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_get_size(window, &state_.width, &state_.height);
    // Where the window manager really put the frame: gtk_window_get_position answers what GTK last
    // asked for or was told in a configure event, which on a window placed by the manager and
    // never moved is not where it stands.
    if (!surface) return;
    GdkRectangle frame;
    gdk_window_get_frame_extents(surface, &frame);
    const int x = frame.x, y = frame.y;
    if (x != state_.x || y != state_.y) {
      state_.prev_x = state_.x;
      state_.prev_y = state_.y;
      state_.x = x;
      state_.y = y;
    }
  }

  void schedule_save() {
    // Saved as it stood when the user closed it; hiding it on the way out changes nothing kept.
    if (closing_) return;
    cancel_pending_save();
    pending_save_ = g_timeout_add(kStateSaveDelayMs, on_save_due, this);
  }

  void cancel_pending_save() {
    if (pending_save_) g_source_remove(pending_save_);
    pending_save_ = 0;
  }

  void save_now() {
    cancel_pending_save();
    if (config_.state_file.empty() || !window_) return;
    track_geometry();
    state_.visible = gtk_widget_get_visible(window_);
    state_.decorated = gtk_window_get_decorated(GTK_WINDOW(window_));
    if (const std::string failure = save_window_state(config_.state_file, state_); !failure.empty())
      std::fprintf(stderr, "%s\n", failure.c_str());
  }

  static gboolean on_save_due(gpointer self) {
    auto* window = static_cast<GtkMainWindow*>(self);
    window->pending_save_ = 0;
    window->save_now();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkMainWindow*>(self)->schedule_save();
    return FALSE;
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkMainWindow*>(self)->fit_when_shown();
    return FALSE;
  }

  // A request for full screen is only a wish: the window manager grants it later, or never, and
  // the user may leave full screen by other means. This is where the window's real state arrives.
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* window = static_cast<GtkMainWindow*>(self);
    window->schedule_save();
    if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) && window->config_.full_screen_changed) {
      // An exception must not unwind through GTK's C frames.
      try {
        window->config_.full_screen_changed((event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
      } catch (const std::exception& failure) {
        std::fprintf(stderr, "Telling the page of full screen: %s\n", failure.what());
      }
    }
    return FALSE;
  }

  // The close button: the window's state is saved and the window goes from the screen at once, but
  // the program ends only once the page has sent what it still held (a setting changed a moment
  // ago, the place of a song just paused), or after kPageHandOverLimitMs.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkMainWindow*>(self);
    if (window->closing_) return TRUE;
    window->save_now();
    window->closing_ = true;
    gtk_widget_hide(window->window_);
    window->page_wait_ = g_cancellable_new();
    window->page_wait_limit_ = g_timeout_add(kPageHandOverLimitMs, on_page_wait_over, window);
    ask_page_before_close(window->web_view_, window->page_wait_, [window] { window->finish_close(); });
    return TRUE;  // destroyed once the page has answered
  }

  static gboolean on_page_wait_over(gpointer self) {
    auto* window = static_cast<GtkMainWindow*>(self);
    window->page_wait_limit_ = 0;
    std::fprintf(stderr, "The page didn't hand over its last changes in time; closing without them\n");
    window->finish_close();
    return G_SOURCE_REMOVE;
  }

  void stop_waiting_for_page() {
    if (page_wait_limit_) g_source_remove(page_wait_limit_);
    page_wait_limit_ = 0;
    if (page_wait_) {
      g_cancellable_cancel(page_wait_);
      g_object_unref(page_wait_);
      page_wait_ = nullptr;
    }
  }

  void finish_close() {
    stop_waiting_for_page();
    if (window_) gtk_widget_destroy(window_);
  }

  static void on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<GtkMainWindow*>(self);
    window->cancel_pending_save();
    window->window_ = nullptr;
    window->web_view_ = nullptr;
    if (window->dialogs_) window->dialogs_->forget_parent();
    MainLoop::quit(0);  // closing the window ends the program
  }

  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  GtkWidget* web_view_ = nullptr;  // owned by window_
  std::unique_ptr<GtkDialogs> dialogs_;
  WindowState state_;
  guint pending_save_ = 0;
  bool fit_when_shown_ = false;
  // Between the close button and the page's answer (or the limit).
  bool closing_ = false;
  GCancellable* page_wait_ = nullptr;
  guint page_wait_limit_ = 0;
};

}  // namespace

std::unique_ptr<Window> create_window(const WindowConfig& config, std::string& error) {
  if (!g_get_prgname()) g_set_prgname("sonvella");
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "The window can't open: no display is available";
    return nullptr;
  }
  auto window = std::make_unique<GtkMainWindow>(config);
  if (!window->build(error)) return nullptr;
  return window;
}

}  // namespace sonvella::platform
