// One start of the program as far as desktop opens go, for opened_test.
//   opened_probe start PATH...        install with these command-line paths; prints
//                                     "primary", "handed" or "standalone"
//   opened_probe serve DIR COUNT      become the running instance, create DIR/ready,
//                                     pump as the frame loop does until COUNT paths
//                                     came (or 20 s), then print them, the requests
//                                     to come forward and the wakes
//   opened_probe send-uris URI...     send one open request with these URIs to the
//                                     running instance, as another desktop client would
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/opened/opened.hpp"

namespace {

namespace opened = velmora::opened;

const char* word(opened::Start start) {
    switch (start) {
        case opened::Start::Primary:
            return "primary";
        case opened::Start::Handed:
            return "handed";
        case opened::Start::Standalone:
            return "standalone";
    }
    return "?";
}

int start(int argc, char** argv) {
    opened::Paths paths(argv + 2, argv + argc);
    std::printf("%s\n", word(opened::install(paths)));
    return 0;
}

int serve(const char* dir, int count) {
    std::atomic<int> wakes{0};
    opened::set_wake([&] { ++wakes; });
    std::printf("%s\n", word(opened::install({})));
    std::fflush(stdout);
    std::ofstream(std::string(dir) + "/ready");
    opened::Paths received;
    int activations = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto settle = std::chrono::steady_clock::time_point::max();
    while (std::chrono::steady_clock::now() < std::min(until, settle)) {
        opened::pump();
        for (auto& path : opened::take_all())
            received.push_back(std::move(path));
        activations += opened::take_activation() ? 1 : 0;
        if (static_cast<int>(received.size()) >= count && settle == settle.max()) {
            // Anything more that was wrongly queued would show within this time.
            settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const auto& path : received)
        std::printf("opened %s\n", path.c_str());
    std::printf("activations %d\nwakes %d\n", activations, wakes.load());
    return 0;
}

int send_uris(int argc, char** argv) {
    GApplication* application =
        g_application_new(std::string(opened::APP_ID).c_str(), G_APPLICATION_HANDLES_OPEN);
    if (!g_application_register(application, nullptr, nullptr) || !g_application_get_is_remote(application)) {
        return 2;
    }
    std::vector<GFile*> files;
    for (int i = 2; i < argc; ++i)
        files.push_back(g_file_new_for_uri(argv[i]));
    g_application_open(application, files.data(), static_cast<gint>(files.size()), "");
    g_dbus_connection_flush_sync(g_application_get_dbus_connection(application), nullptr, nullptr);
    for (GFile* file : files)
        g_object_unref(file);
    g_object_unref(application);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "start") == 0)
        return start(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "serve") == 0)
        return serve(argv[2], std::atoi(argv[3]));
    if (argc >= 3 && std::strcmp(argv[1], "send-uris") == 0)
        return send_uris(argc, argv);
    std::fprintf(stderr, "usage: opened_probe start PATH... | serve DIR COUNT | send-uris URI...\n");
    return 2;
}
