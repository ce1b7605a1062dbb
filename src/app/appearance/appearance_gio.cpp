// The desktop's preference through GIO. Everything GIO calls back runs on the
// watcher's thread, which iterates a main context of its own; the main thread
// only reads the atomic value.
#define G_SETTINGS_ENABLE_BACKEND  // the stores themselves, to choose one
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/appearance/appearance.hpp"
#include "app/glib/loop.hpp"
#include "app/glib/owned.hpp"
#include "app/opened/opened.hpp"

namespace velmora::appearance {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* scheme_key = "color-scheme";
constexpr const char* gnome_schema = "org.gnome.desktop.interface";

using glib::Error;
using glib::Text;
using glib::Variant;

// The desktop's store, dconf, apart from the process's default store, or that
// default where GIO has no dconf module.
glib::Object<GSettingsBackend> desktop_store() {
    // GIO's modules, which offer the stores, are loaded on the way.
    glib::Object<GSettingsBackend> fallback(g_settings_backend_get_default());
    GIOExtensionPoint* stores = g_io_extension_point_lookup(G_SETTINGS_BACKEND_EXTENSION_POINT_NAME);
    GIOExtension* dconf =
        stores != nullptr ? g_io_extension_point_get_extension_by_name(stores, "dconf") : nullptr;
    if (dconf == nullptr)
        return fallback;
    return glib::Object<GSettingsBackend>(
        G_SETTINGS_BACKEND(g_object_new(g_io_extension_get_type(dconf), nullptr)));
}

// The portal's value, however deeply wrapped in variants (its older Read wraps twice).
std::optional<design::Appearance> portal_value(GVariant* value) {
    Variant inner(g_variant_ref(value));
    while (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT))
        inner.reset(g_variant_get_variant(inner.get()));
    if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32))
        return std::nullopt;
    return from_portal(g_variant_get_uint32(inner.get()));
}

class DesktopAppearance final : public SystemAppearance {
public:
    DesktopAppearance(std::function<void()> changed, SettingsStore store)
        : changed_(std::move(changed)),
          store_(store),
          context_(g_main_context_new()),
          loop_(g_main_loop_new(context_, FALSE)),
          cancellable_(g_cancellable_new()) {
        // Found here, on the caller's thread, so the environment is read once, before the thread.
        if (opened::session_bus_present())
            address_.reset(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        thread_ = std::thread([this] { run(); });
    }

    ~DesktopAppearance() override {
        glib::quit_from_outside(context_, loop_);
        thread_.join();
        g_object_unref(cancellable_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    DesktopAppearance(const DesktopAppearance&) = delete;
    DesktopAppearance& operator=(const DesktopAppearance&) = delete;

    design::Appearance current() const override { return value_.load(std::memory_order_relaxed); }

private:
    // The watcher's thread: asks, then listens until the object goes.
    void run() {
        g_main_context_push_thread_default(context_);
        if (address_) {
            g_dbus_connection_new_for_address(
                address_.get(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, cancellable_, connected, this);
        } else {
            follow_gsettings();
        }
        g_main_loop_run(loop_);
        // Whatever is still on its way comes back cancelled, before the object goes.
        g_cancellable_cancel(cancellable_);
        while (g_main_context_iteration(context_, FALSE)) {
        }
        stop_portal();
        if (settings_ != nullptr) {
            g_signal_handlers_disconnect_by_data(settings_, this);
            g_object_unref(settings_);
        }
        g_main_context_pop_thread_default(context_);
    }

    void set(std::optional<design::Appearance> appearance) {
        if (appearance && value_.exchange(*appearance) != *appearance && changed_)
            changed_();
    }

    static void connected(GObject*, GAsyncResult* result, gpointer self_pointer) {
        GError* failure = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &failure);
        const Error error(failure);
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return;
        auto& self = *static_cast<DesktopAppearance*>(self_pointer);
        if (connection == nullptr) {
            self.follow_gsettings();
            return;
        }
        self.connection_ = connection;
        // Listening first, so a change made while the answer travels is not lost.
        self.subscription_ = g_dbus_connection_signal_subscribe(
            connection, portal_name, settings_interface, "SettingChanged", portal_path, appearance_namespace,
            G_DBUS_SIGNAL_FLAGS_NONE, setting_changed, self_pointer, nullptr);
        self.read("ReadOne");
    }

    void read(const char* method) {
        g_dbus_connection_call(connection_, portal_name, portal_path, settings_interface, method,
                               g_variant_new("(ss)", appearance_namespace, scheme_key), G_VARIANT_TYPE("(v)"),
                               G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                               std::string_view(method) == "ReadOne" ? answered_one : answered, this);
    }

    // ReadOne's answer; a portal older than ReadOne is asked with Read.
    static void answered_one(GObject* connection, GAsyncResult* result, gpointer self_pointer) {
        GError* failure = nullptr;
        const Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &failure));
        const Error error(failure);
        if (error && g_dbus_error_is_remote_error(error.get())) {
            Text name(g_dbus_error_get_remote_error(error.get()));
            if (name && std::string_view(name.get()) == "org.freedesktop.DBus.Error.UnknownMethod") {
                static_cast<DesktopAppearance*>(self_pointer)->read("Read");
                return;
            }
        }
        take_answer(reply.get(), error.get(), self_pointer);
    }

    static void answered(GObject* connection, GAsyncResult* result, gpointer self_pointer) {
        GError* failure = nullptr;
        const Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &failure));
        const Error error(failure);
        take_answer(reply.get(), error.get(), self_pointer);
    }

    // A portal that does not answer (none on the bus, or one without the
    // setting) leaves the preference to GSettings.
    static void take_answer(GVariant* reply, const GError* error, gpointer self_pointer) {
        if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return;
        auto& self = *static_cast<DesktopAppearance*>(self_pointer);
        if (reply == nullptr) {
            self.stop_portal();
            self.follow_gsettings();
            return;
        }
        Variant value(g_variant_get_child_value(reply, 0));
        self.set(portal_value(value.get()));
    }

    static void setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                GVariant* parameters, gpointer self_pointer) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
            return;
        const char* space = nullptr;
        const char* key = nullptr;
        GVariant* raw = nullptr;
        g_variant_get(parameters, "(&s&sv)", &space, &key, &raw);
        const Variant value(raw);
        if (std::string_view(space) == appearance_namespace && std::string_view(key) == scheme_key)
            static_cast<DesktopAppearance*>(self_pointer)->set(portal_value(value.get()));
    }

    void stop_portal() {
        if (connection_ == nullptr)
            return;
        if (subscription_ != 0)
            g_dbus_connection_signal_unsubscribe(connection_, subscription_);
        subscription_ = 0;
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        connection_ = nullptr;
    }

    // Only when the schema is installed with the key: GSettings aborts the
    // process for a schema or key it does not know.
    void follow_gsettings() {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        if (source == nullptr)
            return;
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, gnome_schema, TRUE);
        if (schema == nullptr)
            return;
        if (g_settings_schema_has_key(schema, scheme_key)) {
            glib::Object<GSettingsBackend> backend;
            if (store_ == SettingsStore::Desktop)
                backend = desktop_store();
            settings_ = g_settings_new_full(schema, backend.get(), nullptr);
        }
        g_settings_schema_unref(schema);
        if (settings_ == nullptr)
            return;
        g_signal_connect(settings_, "changed::color-scheme", G_CALLBACK(gsettings_changed), this);
        read_gsettings();
    }

    static void gsettings_changed(GSettings*, const char*, gpointer self_pointer) {
        static_cast<DesktopAppearance*>(self_pointer)->read_gsettings();
    }

    void read_gsettings() {
        const Text scheme(g_settings_get_string(settings_, scheme_key));
        set(from_gsettings(scheme ? scheme.get() : ""));
    }

    std::function<void()> changed_;
    const SettingsStore store_;
    std::atomic<design::Appearance> value_{design::Appearance::Dark};
    Text address_;  // the session bus's, or none
    GMainContext* context_;
    GMainLoop* loop_;
    GCancellable* cancellable_;
    // The watcher's thread only, from here on.
    GDBusConnection* connection_ = nullptr;
    guint subscription_ = 0;
    GSettings* settings_ = nullptr;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<SystemAppearance> follow_desktop(std::function<void()> changed, SettingsStore store) {
    return std::make_unique<DesktopAppearance>(std::move(changed), store);
}

}  // namespace velmora::appearance
