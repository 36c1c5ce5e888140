#include "platform/gtk/gtk_dialogs.h"

#include "platform/main_loop.h"

namespace sonvella::platform {
namespace {

// Runs a dialog to its answer. A dialog dies with its window, so closing the window while a
// dialog is open answers it as dismissed; the extra reference keeps it valid until then.
int run_dialog(GtkWidget* dialog) {
  g_object_ref(dialog);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  return gtk_dialog_run(GTK_DIALOG(dialog));
}

void finish_dialog(GtkWidget* dialog) {
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
}

// Runs a box that belongs to no window to its answer. gtk_dialog_run would make it modal, which
// holds every other window of the program; here only a nested loop waits, so the main window goes
// on playing and answering while the box is open. Main loop thread only.
int run_unowned(GtkWidget* box) {
  struct Wait {
    GMainLoop* loop;
    int response = GTK_RESPONSE_NONE;
  } wait{g_main_loop_new(nullptr, FALSE)};
  g_object_ref(box);
  const auto answered = +[](GtkDialog*, int response, gpointer data) {
    auto* state = static_cast<Wait*>(data);
    state->response = response;
    if (g_main_loop_is_running(state->loop)) g_main_loop_quit(state->loop);
  };
  const auto gone = +[](GtkWidget*, gpointer data) {
    auto* state = static_cast<Wait*>(data);
    if (g_main_loop_is_running(state->loop)) g_main_loop_quit(state->loop);
  };
  const gulong on_response = g_signal_connect(box, "response", G_CALLBACK(answered), &wait);
  const gulong on_destroy = g_signal_connect(box, "destroy", G_CALLBACK(gone), &wait);
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  gtk_widget_show_all(box);
  gtk_window_present(GTK_WINDOW(box));
  g_main_loop_run(wait.loop);
  g_signal_handler_disconnect(box, on_response);
  g_signal_handler_disconnect(box, on_destroy);
  g_main_loop_unref(wait.loop);
  finish_dialog(box);
  return wait.response;
}

GtkWidget* new_unowned_box(const std::string& title, const std::string& message, GtkMessageType type) {
  // The text goes in as an argument, never as the format: it may contain '%'.
  GtkWidget* box = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type, GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  return box;
}

}  // namespace

std::optional<std::filesystem::path> GtkDialogs::pick_folder(const std::string& title) {
  auto chosen = open({.title = title, .directory = true});
  if (!chosen) return std::nullopt;
  return std::move(chosen->front());
}

std::optional<std::vector<std::filesystem::path>> GtkDialogs::open(const OpenDialogOptions& options) {
  std::optional<std::vector<std::filesystem::path>> chosen;
  MainLoop::run_and_wait([&] {
    const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = options.title.empty() ? (options.directory ? "Choose a folder" : "Choose a file") : options.title;
    GtkWidget* chooser = gtk_file_chooser_dialog_new(title.c_str(), parent_, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                     options.directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_local_only(files, TRUE);
    gtk_file_chooser_set_select_multiple(files, options.multiple);
    if (options.directory) gtk_file_chooser_set_create_folders(files, TRUE);
    if (!options.start_folder.empty()) gtk_file_chooser_set_current_folder(files, options.start_folder.c_str());
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    if (run_dialog(chooser) == GTK_RESPONSE_ACCEPT) {
      std::vector<std::filesystem::path> paths;
      GSList* names = gtk_file_chooser_get_filenames(files);
      for (GSList* name = names; name; name = name->next) {
        paths.emplace_back(static_cast<const char*>(name->data));
        g_free(name->data);
      }
      g_slist_free(names);
      if (!paths.empty()) chosen = std::move(paths);
    }
    finish_dialog(chooser);
  });
  return chosen;
}

bool GtkDialogs::confirm(const std::string& title, const std::string& message, const std::string& accept,
                         const std::string& decline) {
  int response = GTK_RESPONSE_NONE;
  MainLoop::run_and_wait([&] {
    GtkWidget* box = new_unowned_box(title, message, GTK_MESSAGE_QUESTION);
    gtk_dialog_add_buttons(GTK_DIALOG(box), accept.c_str(), GTK_RESPONSE_ACCEPT, decline.c_str(), GTK_RESPONSE_REJECT,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);
    response = run_unowned(box);
  });
  return response == GTK_RESPONSE_ACCEPT;
}

void GtkDialogs::message(const std::string& title, const std::string& message) {
  MainLoop::run_and_wait([&] {
    GtkWidget* box = new_unowned_box(title, message, GTK_MESSAGE_INFO);
    gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
    run_unowned(box);
  });
}

}  // namespace sonvella::platform
