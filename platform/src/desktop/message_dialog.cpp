// GTK message dialog with an accept and a cancel-role button.
#include "quorvane/platform/message_dialog.h"

#include <gtk/gtk.h>

namespace qv::platform {
namespace {

// The cancel-role button gets its own response id: GTK reports Escape and
// the window manager's close as other ids, and those must never count as it.
constexpr gint kCancelRoleResponse = 1;

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* callback = static_cast<std::function<void(DialogChoice)>*>(data);
  DialogChoice choice = DialogChoice::dismissed;
  if (response == GTK_RESPONSE_OK) choice = DialogChoice::accept;
  if (response == kCancelRoleResponse) choice = DialogChoice::cancel;
  // Detach first so that destroying the dialog can't answer a second time.
  g_signal_handlers_disconnect_by_data(dialog, data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*callback)(choice);
  delete callback;
}

}  // namespace

void show_message_dialog(const MessageDialogSpec& spec, std::function<void(DialogChoice)> on_answer) {
  // Without a cancel button the dialog is a notice, not a question.
  const bool notice = spec.cancel_label.empty();
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             notice ? GTK_MESSAGE_WARNING : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                             "%s", spec.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", spec.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
  if (!notice) gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label.c_str(), kCancelRoleResponse);
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.accept_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* callback = new std::function<void(DialogChoice)>(std::move(on_answer));
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), callback);
  gtk_widget_show_all(dialog);
}

}  // namespace qv::platform
