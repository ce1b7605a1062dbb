#include "app/host/gtk_open_dialog.hpp"

#include <gtk/gtk.h>

namespace velmora::host {
namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};

// Carries out what GTK has queued, without waiting.
void settle() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// GTK starts at the first dialog, not with the program. It must not set the
// locale itself: start-up already took the user's, all but the numbers, which
// GTK would switch too.
bool started() {
    static const bool ok = [] {
        gtk_disable_setlocale();
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return ok;
}

class GtkOpenDialog final : public OpenDialog {
public:
    std::optional<std::filesystem::path> choose() override {
        if (!started())
            return std::nullopt;
        std::unique_ptr<GtkFileChooserNative, ObjectUnref> dialog(
            gtk_file_chooser_native_new("Відкрити", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
        auto* chooser = GTK_FILE_CHOOSER(dialog.get());
        GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser takes it
        gtk_file_filter_set_name(filter, "Відео");
        for (const char* pattern : {"*.mp4", "*.m4v", "*.mov", "*.MP4", "*.M4V", "*.MOV"})
            gtk_file_filter_add_pattern(filter, pattern);
        gtk_file_chooser_add_filter(chooser, filter);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);

        std::optional<std::filesystem::path> chosen;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) == GTK_RESPONSE_ACCEPT) {
            std::unique_ptr<gchar, GFree> name(gtk_file_chooser_get_filename(chooser));
            if (name)
                chosen = std::filesystem::path(name.get());
        }
        // Let GTK finish hiding the dialog while it still exists, then destroy it
        // and hand that to the X server at once: the frame loop, not GTK, runs next.
        settle();
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog.get()));
        dialog.reset();
        gdk_display_flush(gdk_display_get_default());
        return chosen;
    }
};

}  // namespace

std::unique_ptr<OpenDialog> make_gtk_open_dialog() {
    return std::make_unique<GtkOpenDialog>();
}

}  // namespace velmora::host
