#include "platform/gtk/web_view.h"

#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <exception>
#include <memory>
#include <string_view>

#include "platform/gtk/folder_picks.h"
#include "platform/private_folders.h"

namespace sonvella::platform {
namespace {

// What the handlers need, owned by the web view and freed with it.
struct WebViewHandlers {
  WindowConfig config;
  GtkWindow* window = nullptr;
  WebKitWebContext* context = nullptr;  // weak: the web view holds it and may drop it first
  gulong download_handler = 0;
  int crash_reloads = 0;

  ~WebViewHandlers() {
    if (!context) return;
    g_signal_handler_disconnect(context, download_handler);
    g_object_remove_weak_pointer(G_OBJECT(context), reinterpret_cast<gpointer*>(&context));
  }
};

// The callbacks are the program's; an exception must not unwind through WebKit's C frames.
template <typename Call>
auto guarded(const char* what, Call&& call, decltype(call()) fallback) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", what, failure.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", what);
  }
  return fallback;
}

bool scheme_is_one_of(const char* uri, std::initializer_list<std::string_view> schemes) {
  const char* scheme = g_uri_peek_scheme(uri);  // lower case, interned
  if (!scheme) return false;
  for (std::string_view candidate : schemes)
    if (candidate == scheme) return true;
  return false;
}

void open_with_system(WebViewHandlers& handlers, const char* uri) {
  if (!handlers.config.open_external_link) return;
  guarded("Opening a link", [&] { handlers.config.open_external_link(uri); return true; }, false);
}

// A primary-button click on a link with Ctrl or Shift held (and neither Alt nor Meta) asks for
// the link somewhere else than this page: web and mail links then go to the system.
bool is_link_click_for_elsewhere(WebKitNavigationAction* action, const char* uri) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
  if (webkit_navigation_action_get_mouse_button(action) != 1) return false;
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  if (modifiers & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) return false;
  if (!(modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK))) return false;
  return scheme_is_one_of(uri, {"http", "https", "mailto", "tel"});
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& handlers = *static_cast<WebViewHandlers*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: WebKit shows what it can and downloads the rest
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A link aimed at a new window never opens one: the system gets it instead.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || is_link_click_for_elsewhere(action, uri)) {
    open_with_system(handlers, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const bool allowed = handlers.config.filter_navigation &&
                       guarded("Checking a navigation", [&] { return handlers.config.filter_navigation(uri); }, false);
  if (allowed)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open and the like: the address goes to the system and the page gets no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto& handlers = *static_cast<WebViewHandlers*>(data);
  if (const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))
    open_with_system(handlers, uri);
  return nullptr;
}

void on_script_dialog_response(GtkDialog* box, gint response, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
  gtk_widget_destroy(GTK_WIDGET(box));
}

// alert and confirm become native message boxes titled like the window; they are answered
// asynchronously so the main loop keeps running while one is open. Prompts and the
// leave-page question keep WebKit's own dialogs.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& handlers = *static_cast<WebViewHandlers*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* box = gtk_message_dialog_new(handlers.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                          alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), handlers.config.title.c_str());
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), dialog);
  gtk_widget_show(box);
  return TRUE;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  auto& handlers = *static_cast<WebViewHandlers*>(data);
  if (!handlers.config.download_path) return FALSE;
  const std::filesystem::path destination = guarded(
      "Choosing a download's name",
      [&] { return handlers.config.download_path(suggested_name ? suggested_name : ""); }, std::filesystem::path());
  if (destination.empty() || !destination.is_absolute()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer) {
  if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    std::fprintf(stderr, "A download failed: %s\n", error->message);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

// A crashed page process leaves a blank window; loading the page again brings it back, a few
// times at most so that a page that crashes at once doesn't loop forever.
void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& handlers = *static_cast<WebViewHandlers*>(data);
  std::fprintf(stderr, "The page's process ended (%s); loading the page again\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED                ? "crashed"
               : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                    : "stopped");
  if (handlers.crash_reloads++ >= 3) return;
  const std::string fresh = handlers.config.renew_start_url
                                ? guarded("Renewing the page's address", handlers.config.renew_start_url, std::string())
                                : std::string();
  if (fresh.empty())
    webkit_web_view_reload(web_view);
  else
    webkit_web_view_load_uri(web_view, fresh.c_str());
}

// The mouse's back and forward buttons (X buttons 8 and 9) reach a WebKitGTK page neither as a
// history move nor as mouse events its script could act on. The window hands them to the page as
// its "sonvella:history-button" event, on the release as a browser does with them, and the page
// moves only where its own Back and Forward would (never on the sign-in screen, nor under a dialog
// that Escape would close first). The press is swallowed so that nothing else acts on it.
constexpr guint kMouseBack = 8;
constexpr guint kMouseForward = 9;

gboolean on_mouse_history_button(GtkWidget* widget, GdkEventButton* event, gpointer) {
  if (event->button != kMouseBack && event->button != kMouseForward) return FALSE;
  if (event->type != GDK_BUTTON_RELEASE) return TRUE;
  const char* script = event->button == kMouseBack
                           ? "window.dispatchEvent(new CustomEvent('sonvella:history-button', {detail: -1}))"
                           : "window.dispatchEvent(new CustomEvent('sonvella:history-button', {detail: 1}))";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return TRUE;
}

// WebKit slows down or suspends hidden pages. There is no single switch for it in every version;
// these preferences cover timers, animations and audio so that playback and the page's work go on
// while the window is minimized. Preferences a version doesn't know are skipped.
void keep_hidden_page_running(WebKitSettings* settings) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  struct Preference {
    std::string_view identifier;
    bool enabled;
  };
  static constexpr std::array preferences{
      Preference{"HiddenPageDOMTimerThrottling", false},
      Preference{"HiddenPageDOMTimerThrottlingAutoIncreases", false},
      Preference{"HiddenPageCSSAnimationSuspension", false},
      Preference{"PageVisibilityBasedProcessSuppression", false},
      Preference{"RequiresPageVisibilityToPlayAudio", false},
      Preference{"InterruptAudioOnPageVisibilityChange", false},
      Preference{"InterruptVideoOnPageVisibilityChange", false},
      Preference{"InvisibleAutoplayNotPermitted", false},
  };
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view identifier = webkit_feature_get_identifier(feature);
    for (const auto& preference : preferences)
      if (identifier == preference.identifier)
        webkit_settings_set_feature_enabled(settings, feature, preference.enabled);
  }
  webkit_feature_list_unref(features);
#endif
}

WebKitSettings* make_settings() {
  WebKitSettings* settings = webkit_settings_new();
  // Windows may open without a click: every window.open then reaches the new-window handler,
  // which hands the address to the system and never opens a window of its own.
  g_object_set(settings, "enable-developer-extras", FALSE, "enable-media", TRUE, "enable-webaudio", TRUE,
               "enable-mediasource", TRUE, "media-playback-requires-user-gesture", FALSE,
               "javascript-can-open-windows-automatically", TRUE, nullptr);
  keep_hidden_page_running(settings);
  return settings;
}

// An ephemeral session: cookies, storage and caches live in memory and end with the run. The page's
// origin is new at every start and the program keeps what the page keeps across starts, so nothing
// a later run needs is here, and nothing (the session cookie, the cache's files) is left on disk.
// The folders earlier versions kept beside the window-state file go, once.
WebKitWebContext* make_context(const std::filesystem::path& state_file) {
  const std::filesystem::path folder = state_file.parent_path().empty() ? "." : state_file.parent_path();
  for (const char* earlier : {"webview", "webview-cache"}) {
    std::error_code error;
    std::filesystem::remove_all(folder / earlier, error);
  }
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return context;
}

}  // namespace

GtkWidget* create_web_view(const WindowConfig& config, GtkWindow* window, std::string& error) {
  WebKitWebContext* context = make_context(config.state_file);
  WebKitSettings* settings = make_settings();
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  GtkWidget* web_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                                "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(context);  // the web view keeps it
  if (!web_view) {
    error = "The web view couldn't be created";
    return nullptr;
  }

  auto* handlers = new WebViewHandlers{config, window};
  g_object_set_data_full(G_OBJECT(web_view), "sonvella-handlers", handlers,
                         [](gpointer data) { delete static_cast<WebViewHandlers*>(data); });
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), handlers);
  g_signal_connect(web_view, "create", G_CALLBACK(on_create), handlers);
  g_signal_connect(web_view, "script-dialog", G_CALLBACK(on_script_dialog), handlers);
  g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), handlers);
  g_signal_connect(web_view, "button-press-event", G_CALLBACK(on_mouse_history_button), nullptr);
  g_signal_connect(web_view, "button-release-event", G_CALLBACK(on_mouse_history_button), nullptr);
  pick_folders_for_inputs(web_view, window);
  handlers->download_handler =
      g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), handlers);
  handlers->context = context;
  g_object_add_weak_pointer(G_OBJECT(context), reinterpret_cast<gpointer*>(&handlers->context));
  return web_view;
}

void load_page(GtkWidget* web_view, const std::string& url) {
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), url.c_str());
}

void ask_page_before_close(GtkWidget* web_view, GCancellable* cancellable, std::function<void()> done) {
  // The body of an async function: it resolves once the page's promise has.
  static constexpr char kScript[] =
      "if (typeof window.sonvellaWindowClosing === 'function') await window.sonvellaWindowClosing();";
  auto answered = [](GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
    GError* failure = nullptr;
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &failure))
      g_object_unref(value);
    const bool cancelled = failure && g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (failure) {
      if (!cancelled) std::fprintf(stderr, "The page's last changes before closing: %s\n", failure->message);
      g_error_free(failure);
    }
    if (cancelled) return;
    // An exception must not unwind through GTK's C frames.
    try {
      (*done)();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "Closing the window: %s\n", error.what());
    }
  };
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(web_view), kScript, -1, nullptr, nullptr, nullptr,
                                                 cancellable, answered, new std::function<void()>(std::move(done)));
}

}  // namespace sonvella::platform
