/*
 * Shows GTK's open or save dialog without waiting for it and hands the chosen path to a callback.
 * The panel's state lives on the heap and travels as the data of the response and destroy signals.
 * Whichever signal comes first takes the callback out, disconnects both handlers and frees the
 * state, so the other handler cannot run on freed memory. A scripted answer is queued as an idle
 * call and ends through the same finish as a user's response.
 */
#include "shell/gtk/file_panel.h"


namespace talvenoro::shell::gtk {
namespace {

struct PanelState {
  PanelDone done;
  std::vector<std::string> extensions;
};

// Extensions match in any letter case, as the platform's panels do.
gboolean extension_filter(const GtkFileFilterInfo* info, gpointer data) {
  const auto* state = static_cast<const PanelState*>(data);
  if (info->filename == nullptr) return FALSE;
  std::string name = info->filename;
  // Only the text after the last dot counts: "a.tar.GZ" gives "GZ", which matches a listed "gz",
  // so extensions are listed without a dot.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return FALSE;
  for (const auto& ext : state->extensions)
    if (g_ascii_strcasecmp(name.c_str() + dot + 1, ext.c_str()) == 0) return TRUE;
  return FALSE;
}

void finish(GtkWidget* dialog, PanelState* state, std::optional<std::string> path) {
  PanelDone done = std::move(state->done);
  // Must come before the destroy below, which would otherwise run on_destroy and free the same
  // state a second time.
  g_signal_handlers_disconnect_by_data(dialog, state);
  g_object_set_data(G_OBJECT(dialog), "talvenoro-panel", nullptr);
  gtk_widget_destroy(dialog);
  delete state;
  if (done) done(std::move(path));
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = chosen;
      g_free(chosen);
    }
  }
  finish(GTK_WIDGET(dialog), static_cast<PanelState*>(data), std::move(path));
}

// Destroyed without an answer (its parent went): the asking command still hears "none".
void on_destroy(GtkWidget* dialog, gpointer data) {
  auto* state = static_cast<PanelState*>(data);
  PanelDone done = std::move(state->done);
  g_signal_handlers_disconnect_by_data(dialog, state);
  delete state;
  if (done) done(std::nullopt);
}

struct Scripted {
  GtkWidget* dialog;
  PanelState* state;
  std::optional<std::string> path;
};

gboolean answer_scripted(gpointer data) {
  auto* s = static_cast<Scripted*>(data);
  // finish clears this mark, so a panel the user answered first is not finished again here.
  if (g_object_get_data(G_OBJECT(s->dialog), "talvenoro-panel") == s->state) finish(s->dialog, s->state, s->path);
  g_object_unref(s->dialog);
  delete s;
  return G_SOURCE_REMOVE;
}

}  // namespace

void show_file_chooser(GtkWindow* parent, const FilePanel& panel, PanelDone done,
                       const std::function<std::optional<std::optional<std::string>>()>& answer) {
  const bool save = panel.kind == FilePanel::Kind::Save;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      save ? "Save" : "Open", parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  auto* state = new PanelState{std::move(done), panel.extensions};
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!panel.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, panel.suggested_name.c_str());
  } else if (!panel.extensions.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string title;
    // With "png" and "jpg" this builds "*.png, *.jpg"; a filter name of "Images" then makes it
    // "Images (*.png, *.jpg)".
    for (const auto& ext : panel.extensions) title += (title.empty() ? "*." : ", *.") + ext;
    if (!panel.filter_name.empty()) title = panel.filter_name + " (" + title + ")";
    gtk_file_filter_set_name(filter, title.c_str());
    gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_FILENAME, extension_filter, state, nullptr);
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // Not modal and no dialog loop of its own: the main loop goes on serving the page.
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), state);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), state);
  g_object_set_data(G_OBJECT(dialog), "talvenoro-panel", state);
  gtk_widget_show(dialog);
  if (!answer) return;
  // The outer optional says whether the script answers at all, the inner one what it answers: an
  // empty inner value acts as a cancel. The added reference keeps the dialog's memory until the
  // idle call runs.
  if (auto scripted = answer())
    g_idle_add(answer_scripted, new Scripted{GTK_WIDGET(g_object_ref(dialog)), state, *scripted});
}

}  // namespace talvenoro::shell::gtk
