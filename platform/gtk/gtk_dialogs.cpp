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

}  // namespace

std::optional<std::filesystem::path> GtkDialogs::pick_folder(const std::string& title) {
  std::optional<std::filesystem::path> chosen;
  MainLoop::run_and_wait([&] {
    GtkWidget* chooser =
        gtk_file_chooser_dialog_new(title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                    GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    if (run_dialog(chooser) == GTK_RESPONSE_ACCEPT) {
      if (gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
        chosen = std::filesystem::path(folder);
        g_free(folder);
      }
    }
    finish_dialog(chooser);
  });
  return chosen;
}

bool GtkDialogs::confirm(const std::string& title, const std::string& message) {
  return run_message_box(title, message, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL) == GTK_RESPONSE_OK;
}

void GtkDialogs::message(const std::string& title, const std::string& message) {
  run_message_box(title, message, GTK_MESSAGE_INFO, GTK_BUTTONS_OK);
}

int GtkDialogs::run_message_box(const std::string& title, const std::string& message, GtkMessageType type,
                                GtkButtonsType buttons) {
  int response = GTK_RESPONSE_NONE;
  MainLoop::run_and_wait([&] {
    // The text goes in as an argument, never as the format: it may contain '%'.
    GtkWidget* box = gtk_message_dialog_new(parent_, GTK_DIALOG_MODAL, type,
                                            buttons, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    response = run_dialog(box);
    finish_dialog(box);
  });
  return response;
}

}  // namespace sonvella::platform
