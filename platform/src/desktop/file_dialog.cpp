// GTK file chooser and one-button message dialog.
#include "quorvane/platform/file_dialog.h"

#include <gtk/gtk.h>

#include <memory>

namespace qv::platform {
namespace {

using PathsAnswer = std::function<void(std::optional<std::vector<std::string>>)>;

// Takes over the callback that show_file_dialog allocated and frees it on return. Any response
// other than accept answers with no value.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PathsAnswer> callback(static_cast<PathsAnswer*>(data));
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    // Both the list and the strings in it belong to the caller, so each string is freed after
    // copying and the list at the end.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item; item = item->next) {
      chosen->emplace_back(static_cast<const char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(files);
    // An accepted but empty choice counts as none, so the callback never gets an empty list.
    if (chosen->empty()) chosen.reset();
  }
  // Disconnecting first keeps a later response from reaching the callback once it is freed.
  g_signal_handlers_disconnect_by_data(dialog, data);
  g_object_unref(dialog);
  (*callback)(std::move(chosen));
}

}  // namespace

// Returns at once; the answer arrives later through on_answer, from the main loop.
void show_file_dialog(const FileDialogSpec& spec, PathsAnswer on_answer) {
  const GtkFileChooserAction action =
      spec.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = spec.title;
  if (title.empty()) title = spec.directory ? "Choose a folder" : "Open";
  // A native chooser is a plain object, not a widget, and the reference made here is held until
  // on_chooser_response drops it.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, spec.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const FileFilter& filter : spec.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& ext : filter.extensions) {
      // Matched without regard to case: "clip.MP4" is a video too.
      std::string pattern = "*.";
      // Each ASCII letter becomes a two-letter set and other characters stay, so "mp4" gives
      // "*.[mM][pP]4".
      for (char c : ext) {
        if (g_ascii_isalpha(c)) {
          pattern += '[';
          pattern += g_ascii_tolower(c);
          pattern += g_ascii_toupper(c);
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the filter
  }
  if (!spec.default_path.empty()) {
    // An existing directory is opened; any other path is handed over as the file to preselect.
    if (g_file_test(spec.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, spec.default_path.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, spec.default_path.c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* callback = new PathsAnswer(std::move(on_answer));
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), callback);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_info_dialog(const InfoDialogSpec& spec, std::function<void(bool)> on_answer) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (spec.kind == MessageKind::warning) type = GTK_MESSAGE_WARNING;
  if (spec.kind == MessageKind::error) type = GTK_MESSAGE_ERROR;
  // The texts go through "%s", so a percent sign in them is not read as a format. Without a title
  // the message itself becomes the main text; otherwise it goes below the title.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s",
                                             spec.title.empty() ? spec.message.c_str() : spec.title.c_str());
  if (!spec.title.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", spec.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.ok_label.empty() ? "OK" : spec.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* callback = new std::function<void(bool)>(std::move(on_answer));
  // Closing the dialog without the button also arrives here as a response and answers false. The
  // dialog is destroyed before the callback runs, and `cb` frees the callback afterwards.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(bool)>> cb(static_cast<std::function<void(bool)>*>(data));
                     g_signal_handlers_disconnect_by_data(d, data);
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*cb)(response == GTK_RESPONSE_OK);
                   }),
                   callback);
  gtk_widget_show_all(dialog);
}

}  // namespace qv::platform
