#include "platform/linux/gtk_save_dialog.hpp"

#include <gtk/gtk.h>

#include <string>

namespace quillet {
namespace {

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using NativeHandle = std::unique_ptr<GtkFileChooserNative, ObjectDeleter>;

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};

struct ListDeleter {
    void operator()(GList* list) const { g_list_free(list); }
};

GtkWindow* program_window() {
    std::unique_ptr<GList, ListDeleter> windows(gtk_window_list_toplevels());
    for (GList* item = windows.get(); item != nullptr; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (gtk_widget_get_visible(GTK_WIDGET(window)) &&
            gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL) {
            return window;
        }
    }
    return nullptr;
}

class GtkSaveDialog final : public SaveDialog {
public:
    ~GtkSaveDialog() override {
        if (native_) {
            g_signal_handlers_disconnect_by_data(native_.get(), this);
            gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native_.get()));
        }
    }

    void ask_save_path(SaveDialogOptions options, Done done) override {
        if (done_) {
            done(fail("Une boîte de dialogue d'enregistrement est déjà ouverte"));
            return;
        }
        if (native_) {
            g_signal_handlers_disconnect_by_data(native_.get(), this);
        }
        native_.reset(gtk_file_chooser_native_new("Enregistrer sous", program_window(),
                                                  GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
        auto* chooser = GTK_FILE_CHOOSER(native_.get());
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        // The folder of the last choice during this run, else the user's documents.
        if (!last_folder_.empty()) {
            gtk_file_chooser_set_current_folder(chooser, last_folder_.c_str());
        } else if (const gchar* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
                   documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, documents);
        } else {
            gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
        }
        if (!options.suggested_name.empty()) {
            gtk_file_chooser_set_current_name(chooser, options.suggested_name.c_str());
        }
        for (const auto& filter : options.filters) {
            GtkFileFilter* gtk_filter = gtk_file_filter_new();  // floating: the chooser takes it
            gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
            for (const auto& extension : filter.extensions) {
                gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
            }
            gtk_file_chooser_add_filter(chooser, gtk_filter);
        }
        done_ = std::move(done);
        g_signal_connect(native_.get(), "response", G_CALLBACK(&GtkSaveDialog::on_response), this);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native_.get()), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native_.get()));
    }

private:
    static void on_response(GtkNativeDialog* dialog, gint response, gpointer self) {
        auto& owner = *static_cast<GtkSaveDialog*>(self);
        std::optional<std::string> path;
        if (response == GTK_RESPONSE_ACCEPT) {
            std::unique_ptr<gchar, GFreeDeleter> chosen(
                gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
            if (chosen) {
                path = std::string(chosen.get());
                std::unique_ptr<gchar, GFreeDeleter> folder(g_path_get_dirname(chosen.get()));
                owner.last_folder_ = folder.get();
            }
        }
        // The dialog object itself is released with the next dialog or the
        // service: releasing it inside its own signal would be unsafe.
        auto done = std::move(owner.done_);
        owner.done_ = nullptr;
        if (done) {
            done(std::move(path));
        }
    }

    NativeHandle native_;
    Done done_;
    std::string last_folder_;
};

}  // namespace

std::unique_ptr<SaveDialog> make_gtk_save_dialog() { return std::make_unique<GtkSaveDialog>(); }

}  // namespace quillet
