// The desktop's preference followed from a private session bus whose settings
// portal this test serves with GDBus, and from GSettings (its in-memory
// back end) where no portal answers: at start and on every change.
#include "app/appearance/appearance.hpp"
#include "app/glib/loop.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

// Handed to posix_spawnp, so that the bus daemon runs with the test's own environment.
extern char** environ;

namespace velmora::appearance {
namespace {

using namespace std::chrono_literals;
using design::Appearance;
namespace fs = std::filesystem;

TEST(SchemeValues, prefer_light_is_light_and_everything_else_known_is_dark) {
    EXPECT_EQ(from_portal(0), Appearance::Dark);  // no preference: the program's own look
    EXPECT_EQ(from_portal(1), Appearance::Dark);
    EXPECT_EQ(from_portal(2), Appearance::Light);
    // An unknown value gives nothing rather than Dark, so a caller can tell it from a real
    // preference.
    EXPECT_EQ(from_portal(3), std::nullopt);
    EXPECT_EQ(from_gsettings("default"), Appearance::Dark);
    EXPECT_EQ(from_gsettings("prefer-dark"), Appearance::Dark);
    EXPECT_EQ(from_gsettings("prefer-light"), Appearance::Light);
    EXPECT_EQ(from_gsettings("bright"), std::nullopt);
}

// A session bus of the test's own, without service activation, so that no
// real portal can answer on it.
class PrivateBus {
public:
    // Reports no failure itself, since ASSERT macros cannot be used in a constructor. If the pipe
    // or the spawn fails, pid_ stays 0, and up() tells the fixture.
    PrivateBus() {
        const fs::path config = dir_.path() / "bus.conf";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the daemon reads it.
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << socket().string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        // A named string, because argv keeps a pointer into it until the spawn.
        const std::string config_arg = "--config-file=" + config.string();
        // The daemon prints its address once it accepts connections; the socket
        // file alone exists a moment earlier, between bind and listen.
        int ready[2];
        // Close-on-exec keeps the pipe's own descriptors out of the daemon. It gets just the copy
        // made as descriptor 3 below, the one --print-address=3 writes to.
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        std::vector<char*> argv{const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"),
                                const_cast<char*>(config_arg.c_str()), const_cast<char*>("--print-address=3"),
                                nullptr};
        // A failed spawn may leave any value in pid_, so it is set back to 0, the mark for "no
        // daemon".
        if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        // The parent's write end is closed by now, so if the daemon dies early, read() gives 0 and
        // the loop ends instead of waiting on.
        pollfd address{ready[0], POLLIN, 0};
        char c = 0;
        // Reads byte by byte up to the newline that ends the address. The 10 s limit holds for
        // each wait, not for the whole line.
        while (pid_ != 0 && c != '\n' && ::poll(&address, 1, 10'000) == 1 && ::read(ready[0], &c, 1) == 1)
            continue;
        ::close(ready[0]);
    }
    ~PrivateBus() {
        // Without this test kill(0, SIGTERM) would signal the test's own process group.
        if (pid_ == 0)
            return;
        ::kill(pid_, SIGTERM);
        // Waiting reaps the child and makes sure that it has ended before dir_, which holds its
        // socket, is destroyed.
        int ignored = 0;
        ::waitpid(pid_, &ignored, 0);
    }
    // Two copies would both signal and wait for the same process.
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    std::string address() const { return "unix:path=" + socket().string(); }
    fs::path socket() const { return dir_.path() / "bus"; }
    bool up() const {
        struct stat status {};
        return pid_ != 0 && ::stat(socket().c_str(), &status) == 0;
    }

private:
    velmora::testing::TempDir dir_;
    pid_t pid_ = 0;
};

// A printf format: run() puts kReadOneXml or nothing in place of "%s", which decides whether the
// portal offers ReadOne.
constexpr const char* kPortalXml =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "%s"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";
constexpr const char* kReadOneXml =
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>";

// The desktop's settings portal as the bus shows it: org.freedesktop.portal.Desktop
// at /org/freedesktop/portal/desktop with the Settings interface, answering on a
// thread of its own. A portal of version 1 has Read only, which wraps the value twice.
class FakePortal {
public:
    FakePortal(const std::string& address, std::uint32_t scheme, bool read_one) : scheme_(scheme) {
        // `ready` lives on this stack frame and the thread holds a reference to it, so the
        // constructor must wait for the result. The wait also ensures that connection_ is set
        // before another thread can call set().
        std::promise<bool> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, address, read_one, &ready] { run(address, read_one, ready); });
        serving_ = started.get();
    }
    ~FakePortal() {
        // The order matters: run() still uses the context after its loop has ended, so loop and
        // context are released only after the join.
        glib::quit_from_outside(context_, loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    bool serving() const { return serving_; }

    // The desktop changes its preference: the value and the signal.
    void set(std::uint32_t scheme) {
        // Stored before the signal goes out, so that a follower that reads the setting again on
        // the signal gets the new value.
        scheme_ = scheme;
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                    g_variant_new_uint32(scheme)),
                                      nullptr);
        // Emitting only queues the message; the flush waits until it has been written to the bus.
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

private:
    void run(const std::string& address, bool read_one, std::promise<bool>& ready) {
        // GDBus delivers method calls to the context that is the thread's default when the object
        // is registered. Without this push, answer() would wait on the global default context,
        // which this thread does not run.
        g_main_context_push_thread_default(context_);
        // A connection of the portal's own, not the shared one g_bus_get_sync() would give. The
        // message bus flag makes GDBus send the Hello call, which a bus demands before anything
        // else.
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        bool ok = connection_ != nullptr;
        guint registration = 0;
        if (ok) {
            GVariant* owned = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            ok = owned != nullptr;
            if (owned)
                g_variant_unref(owned);
            gchar* xml = g_strdup_printf(kPortalXml, read_one ? kReadOneXml : "");
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
            g_free(xml);
            static const GDBusInterfaceVTable vtable{answer, nullptr, nullptr, {}};
            // `this` is passed as user data and comes back as the last argument of answer().
            registration =
                g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                                  node->interfaces[0], &vtable, this, nullptr, nullptr);
            // The registration holds its own reference to the interface description, so the node
            // can go.
            g_dbus_node_info_unref(node);
            ok = ok && registration != 0;
        }
        // Reached on failure too, as the constructor is waiting. The loop then runs all the same,
        // so the destructor ends the thread in one way for both cases.
        ready.set_value(ok);
        g_main_loop_run(loop_);
        if (connection_ != nullptr) {
            if (registration != 0)
                g_dbus_connection_unregister_object(connection_, registration);
            // Once the connection is closed, the bus gives up the portal's name, so the next
            // FakePortal on the same bus can claim it.
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        g_main_context_pop_thread_default(context_);
    }

    static void answer(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        const char* space = nullptr;
        const char* key = nullptr;
        // "&s" borrows the strings from `parameters`, so they are not freed here.
        g_variant_get(parameters, "(&s&s)", &space, &key);
        if (std::string_view(space) != "org.freedesktop.appearance" ||
            std::string_view(key) != "color-scheme") {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "Requested setting not found");
            return;
        }
        GVariant* value = g_variant_new_uint32(static_cast<FakePortal*>(self)->scheme_.load());
        // For a scheme of 2, Read answers (<<uint32 2>>,) and ReadOne (<uint32 2>,). The new
        // variants are floating, and each wrapper takes over the one inside, so nothing is
        // unreferenced here.
        if (std::string_view(method) == "Read")
            value = g_variant_new_variant(value);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }

    // Atomic because set() writes it on the test's thread while answer() reads it on the portal's.
    std::atomic<std::uint32_t> scheme_;
    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* connection_ = nullptr;
    bool serving_ = false;
    // Started in the constructor's body, when the context and loop that run() uses already exist.
    std::thread thread_;
};

// Waits until the followed preference is `wanted`, at most 5 s.
bool becomes(const SystemAppearance& followed, Appearance wanted) {
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(5ms)) {
        if (followed.current() == wanted)
            return true;
    }
    // A last look, for a change that came during the final sleep.
    return followed.current() == wanted;
}

class FollowDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        // In memory, never the developer's own settings; set before GSettings is first used.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to use the
        // bus address the process inherited.
        ASSERT_TRUE(bus_.up());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    }

    // The callback holds `this`, so the result must not outlive the fixture; the tests keep it in
    // a local variable.
    std::unique_ptr<SystemAppearance> follow() {
        return follow_desktop([this] { changes_.fetch_add(1); });
    }

    PrivateBus bus_;
    std::atomic<int> changes_{0};
};

// Guards reading the portal at start (ReadOne, or Read on a portal of version 1)
// and following its SettingChanged signal while running, with a repaint asked
// for each change.
TEST_F(FollowDesktop, follows_the_settings_portal_at_start_and_on_every_change) {
    for (const bool read_one : {true, false}) {
        SCOPED_TRACE(read_one ? "ReadOne" : "Read only");
        // Declared before `followed`, so the follower is destroyed first and the portal outlives
        // it.
        FakePortal portal(bus_.address(), 2, read_one);
        ASSERT_TRUE(portal.serving());
        changes_ = 0;
        const auto followed = follow();
        EXPECT_TRUE(becomes(*followed, Appearance::Light));
        // Taking over the portal's Light at start counts as one change.
        EXPECT_EQ(changes_.load(), 1);
        // Each value turns the look around, from Light to Dark, Light and Dark again, so each step
        // must add exactly one change.
        for (const auto& [scheme, wanted] :
             {std::pair{1u, Appearance::Dark}, std::pair{2u, Appearance::Light},
              std::pair{0u, Appearance::Dark}}) {
            const int before = changes_.load();
            portal.set(scheme);
            EXPECT_TRUE(becomes(*followed, wanted)) << scheme;
            EXPECT_EQ(changes_.load(), before + 1) << scheme;
        }
    }
}

// Guards the fallback: with no portal on the bus, or no bus at all, GSettings'
// colour scheme is followed, at start and when it changes.
TEST_F(FollowDesktop, follows_gsettings_where_no_portal_answers) {
    // g_settings_new() aborts the program when a schema is not installed, so schema and key are
    // looked up first and the test is skipped without them.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (schema == nullptr || !g_settings_schema_has_key(schema, "color-scheme")) {
        if (schema)
            g_settings_schema_unref(schema);
        GTEST_SKIP() << "the desktop interface schema with color-scheme is not installed";
    }
    g_settings_schema_unref(schema);
    GSettings* desktop = g_settings_new("org.gnome.desktop.interface");
    velmora::testing::TempDir empty_runtime;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied, because a later setenv() may invalidate the pointer from getenv(). Nothing stands
    // for "not set", which is restored differently from an empty value.
    const std::optional<std::string> runtime_before =
        runtime ? std::optional<std::string>(runtime) : std::nullopt;
    for (const bool bus : {true, false}) {
        SCOPED_TRACE(bus ? "a bus without a portal" : "no bus");
        // Removing the address alone is not enough: GDBus then tries the socket "bus" in
        // XDG_RUNTIME_DIR, so that variable is pointed at an empty folder.
        if (!bus) {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            ::setenv("XDG_RUNTIME_DIR", empty_runtime.path().c_str(), 1);
        }
        // Set before following begins, so this value tests the reading at start; the later ones
        // test changes.
        g_settings_set_string(desktop, "color-scheme", "prefer-light");
        const auto followed = follow();
        EXPECT_TRUE(becomes(*followed, Appearance::Light));
        g_settings_set_string(desktop, "color-scheme", "prefer-dark");
        EXPECT_TRUE(becomes(*followed, Appearance::Dark));
        // Back to Light first, as the reset is expected to give Dark and would show no change
        // after "prefer-dark".
        g_settings_set_string(desktop, "color-scheme", "prefer-light");
        EXPECT_TRUE(becomes(*followed, Appearance::Light));
        g_settings_reset(desktop, "color-scheme");
        EXPECT_TRUE(becomes(*followed, Appearance::Dark));
    }
    g_object_unref(desktop);
    // empty_runtime goes away with this test, so the variable must not go on naming it. The bus
    // address needs no such care here, since SetUp sets it for each test of the fixture.
    if (runtime_before)
        ::setenv("XDG_RUNTIME_DIR", runtime_before->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace velmora::appearance
