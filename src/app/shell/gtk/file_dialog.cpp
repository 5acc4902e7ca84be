// The open and save dialogs over GtkFileChooserNative.
#include "app/shell/gtk/file_dialog.h"

#include <gtk/gtk.h>

#include <memory>

namespace shell::gtk {
namespace {

// Both dialog functions build a native chooser, connect a response handler and return while the
// dialog is still open. Meanwhile the caller's callback waits in a small heap object passed as the
// signal's data. The handler takes that object back, copies the chosen names out of GTK's memory,
// drops the chooser and then calls the callback, with an empty result for a response other than
// acceptance.
struct Pending {
    std::function<void(std::vector<std::string>)> done;
};

void answered(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes ownership back from the signal data, so the holder is freed when this returns; that
    // allows one response per dialog.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        // GTK hands over the strings as well as the list: each is freed once copied, the nodes
        // after the loop.
        for (GSList* f = files; f; f = f->next) {
            paths.emplace_back(static_cast<char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
    }
    g_object_unref(dialog);
    pending->done(std::move(paths));
}

struct PendingSave {
    std::function<void(std::optional<std::string>)> done;
};

void save_answered(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingSave> pending(static_cast<PendingSave*>(data));
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = name;
            g_free(name);
        }
    }
    // This is the reference `save_dialog` got on creating the chooser and left open with it.
    g_object_unref(dialog);
    pending->done(std::move(path));
}

}  // namespace

void save_dialog(GtkWindow* parent, const SaveDialog& options,
                 std::function<void(std::optional<std::string>)> done) {
    auto* dialog = gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                               nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_current_name(chooser, options.default_name.c_str());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!options.filter_name.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, options.filter_name.c_str());
        // Extensions come without the dot: "txt" becomes the pattern "*.txt".
        for (const auto& ext : options.extensions)
            gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the reference
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(save_answered),
                     new PendingSave{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void open_dialog(GtkWindow* parent, const OpenDialog& options,
                 std::function<void(std::vector<std::string>)> done) {
    auto* dialog = gtk_file_chooser_native_new(
        options.title.c_str(), parent,
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(answered), new Pending{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace shell::gtk
