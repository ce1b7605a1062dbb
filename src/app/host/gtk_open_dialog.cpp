#include "app/host/gtk_open_dialog.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "app/glib/owned.hpp"
#include "app/host/gdk_keyboard_focus.hpp"
#include "app/host/x_errors.hpp"

namespace velmora::host {
namespace {

// Carries out what GTK has queued, without waiting.
void settle() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// GTK starts at the first dialog, not with the program. It must not set the
// locale itself: start-up already took the user's, all but the numbers, which
// GTK would switch too. With a parent on X11, GTK draws on X11 as well, even
// where a Wayland display is also offered, so that the dialog can belong to it.
// GTK installs an X error handler of its own as it starts: its connection's
// errors stay with it (its error traps rely on that), the player's are logged.
bool started(bool x11_parent) {
    static const bool ok = [x11_parent] {
        gtk_disable_setlocale();
        if (x11_parent)
            gdk_set_allowed_backends("x11");
        if (gtk_init_check(nullptr, nullptr) == FALSE)
            return false;
        GdkDisplay* display = gdk_display_get_default();
        if (GDK_IS_X11_DISPLAY(display))
            x_errors::log_and_carry_on_beside(gdk_x11_display_get_xdisplay(display));
        return true;
    }();
    return ok;
}

// The chooser window that GtkFileChooserNative made for itself since `before`
// was listed; none where the desktop's portal shows the dialog.
GtkWindow* chooser_made_since(GList* before) {
    GtkWindow* made = nullptr;
    GList* now = gtk_window_list_toplevels();
    for (GList* item = now; item != nullptr; item = item->next) {
        if (g_list_find(before, item->data) == nullptr && GTK_IS_FILE_CHOOSER_DIALOG(item->data))
            made = GTK_WINDOW(item->data);
    }
    g_list_free(now);
    return made;
}

// The part of the screen the dialog may cover: the work area of the parent's
// monitor, else of the primary one (the whole monitor where no window manager
// sets a work area aside).
GdkRectangle work_area(GdkWindow* parent) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = parent != nullptr ? gdk_display_get_monitor_at_window(display, parent)
                                            : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr)
        monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{};
    if (monitor != nullptr)
        gdk_monitor_get_workarea(monitor, &area);
    return area;
}

// GTK sizes its chooser for a roomy screen, some 820 pixels tall: on a smaller
// one its buttons would lie beyond the screen's edge. Kept within the work area,
// it shrinks its lists instead.
void fit_to_screen(GtkWindow* dialog, GdkWindow* parent) {
    const GdkRectangle area = work_area(parent);
    if (area.width <= 0 || area.height <= 0)
        return;
    GdkGeometry limit{};
    limit.max_width = area.width;
    limit.max_height = area.height;
    gtk_window_set_geometry_hints(dialog, nullptr, &limit, GDK_HINT_MAX_SIZE);
}

// The dialog's middle on the parent's, kept inside the parent's monitor.
void centre_over(GtkWindow* dialog, GdkWindow* parent) {
    int x = 0, y = 0, width = 0, height = 0;
    gdk_window_get_origin(parent, &x, &y);
    gtk_window_get_size(dialog, &width, &height);
    x += (gdk_window_get_width(parent) - width) / 2;
    y += (gdk_window_get_height(parent) - height) / 2;
    const GdkRectangle area = work_area(parent);
    x = std::clamp(x, area.x, std::max(area.x, area.x + area.width - width));
    y = std::clamp(y, area.y, std::max(area.y, area.y + area.height - height));
    gtk_window_move(dialog, x, y);
}

// The chooser takes its full size only as it maps: it is centred again then.
gboolean on_mapped(GtkWidget* dialog, GdkEvent*, gpointer parent) {
    centre_over(GTK_WINDOW(dialog), GDK_WINDOW(parent));
    return FALSE;
}

// Makes GTK's own chooser window belong to the player's window: the window
// manager keeps it above that window, and it opens over that window's middle.
void place_over(GtkWindow* dialog, GdkWindow* parent) {
    gtk_widget_realize(GTK_WIDGET(dialog));
    gdk_window_set_transient_for(gtk_widget_get_window(GTK_WIDGET(dialog)), parent);
    centre_over(dialog, parent);
    g_signal_connect(dialog, "map-event", G_CALLBACK(on_mapped), parent);
}

// Where the chooser opens: the user's videos folder, else the home folder. GTK's
// own start, the recent files, keeps the location bar in a collapsed header:
// a path typed there and accepted with Return hands the key's release to an
// entry that was never realized, and GTK complains on standard error.
std::string first_folder() {
    const gchar* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
    if (videos != nullptr && g_file_test(videos, G_FILE_TEST_IS_DIR))
        return videos;
    return g_get_home_dir();
}

class GtkOpenDialog final : public OpenDialog {
public:
    GtkOpenDialog(std::function<unsigned long()> parent, std::string title, std::shared_ptr<EndSignals> end)
        : parent_(std::move(parent)), title_(std::move(title)), end_(std::move(end)) {}

    std::optional<std::filesystem::path> choose() override {
        const unsigned long parent_id = parent_();
        if (!started(parent_id != 0))
            return std::nullopt;
        // Outlives the dialog, which refers to it as its parent.
        glib::Object<GdkWindow> parent;
        GdkDisplay* display = gdk_display_get_default();
        if (parent_id != 0 && GDK_IS_X11_DISPLAY(display))
            parent.reset(gdk_x11_window_foreign_new_for_display(display, parent_id));

        GList* before = gtk_window_list_toplevels();
        glib::Object<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
            title_.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
        GtkWindow* own_window = chooser_made_since(before);
        g_list_free(before);
        if (own_window != nullptr) {
            fit_to_screen(own_window, parent.get());
            take_keyboard_on_map(own_window);
        }
        if (parent && own_window != nullptr)
            place_over(own_window, parent.get());

        auto* chooser = GTK_FILE_CHOOSER(dialog.get());
        GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser takes it
        gtk_file_filter_set_name(filter, "Відео");
        for (const char* pattern : {"*.mp4", "*.m4v", "*.mov", "*.MP4", "*.M4V", "*.MOV"})
            gtk_file_filter_add_pattern(filter, pattern);
        gtk_file_chooser_add_filter(chooser, filter);
        gtk_file_chooser_set_current_folder(chooser, first_folder().c_str());
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);

        // Hiding the dialog ends its run; the frame loop then quits.
        const EndSignals::Modal modal(end_.get(),
                                      [&dialog] { gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog.get())); });
        std::optional<std::filesystem::path> chosen;
        if (!modal.ended() && gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) == GTK_RESPONSE_ACCEPT) {
            glib::Text name(gtk_file_chooser_get_filename(chooser));
            if (name)
                chosen = std::filesystem::path(name.get());
        }
        // Let GTK finish hiding the dialog while it still exists, then destroy it
        // and hand that to the X server at once: the frame loop, not GTK, runs next.
        settle();
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog.get()));
        dialog.reset();
        gdk_display_flush(gdk_display_get_default());
        if (parent)
            give_keyboard(parent.get());
        return chosen;
    }

private:
    std::function<unsigned long()> parent_;  // X11 window id; 0 for none
    std::string title_;
    std::shared_ptr<EndSignals> end_;
};

}  // namespace

std::unique_ptr<OpenDialog> make_gtk_open_dialog(unsigned long parent, std::shared_ptr<EndSignals> end) {
    return make_gtk_open_dialog([parent] { return parent; }, "Відкрити", std::move(end));
}

std::unique_ptr<OpenDialog> make_gtk_open_dialog(std::function<unsigned long()> parent, std::string title,
                                                 std::shared_ptr<EndSignals> end) {
    return std::make_unique<GtkOpenDialog>(std::move(parent), std::move(title), std::move(end));
}

}  // namespace velmora::host
