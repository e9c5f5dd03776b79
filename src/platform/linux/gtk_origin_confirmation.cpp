#include "platform/linux/gtk_origin_confirmation.hpp"

#include <gtk/gtk.h>

#include <string>

namespace quillet {
namespace {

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

constexpr int kUseServer = 1;

class GtkOriginConfirmation final : public OriginConfirmation {
public:
    ~GtkOriginConfirmation() override {
        if (dialog_ != nullptr) {
            g_signal_handlers_disconnect_by_data(dialog_, this);
            gtk_widget_destroy(dialog_);
        }
    }

    void confirm(std::string origin, Done done) override {
        if (dialog_ != nullptr) {
            done(false);
            return;
        }
        // Plain text only: the origin is shown as given, never as markup.
        dialog_ =
            gtk_message_dialog_new(program_window(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                   GTK_BUTTONS_NONE, "%s", "Changer le serveur des réécritures ?");
        gtk_message_dialog_format_secondary_text(
            GTK_MESSAGE_DIALOG(dialog_),
            "Les textes à réécrire, et la clé API enregistrée pour ce serveur, seront envoyés à "
            "%s.",
            origin.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog_), "quillet : serveur");
        gtk_dialog_add_button(GTK_DIALOG(dialog_), "_Annuler", GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog_), "_Utiliser ce serveur", kUseServer);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CANCEL);
        done_ = std::move(done);
        g_signal_connect(dialog_, "response", G_CALLBACK(&GtkOriginConfirmation::on_response),
                         this);
        gtk_widget_show_all(dialog_);
        gtk_window_present(GTK_WINDOW(dialog_));
    }

private:
    static void on_response(GtkDialog*, gint response, gpointer data) {
        auto* self = static_cast<GtkOriginConfirmation*>(data);
        GtkWidget* dialog = self->dialog_;
        self->dialog_ = nullptr;
        g_signal_handlers_disconnect_by_data(dialog, self);
        gtk_widget_destroy(dialog);
        auto done = std::move(self->done_);
        self->done_ = nullptr;
        if (done) done(response == kUseServer);
    }

    GtkWidget* dialog_ = nullptr;
    Done done_;
};

}  // namespace

std::unique_ptr<OriginConfirmation> make_gtk_origin_confirmation() {
    return std::make_unique<GtkOriginConfirmation>();
}

}  // namespace quillet
