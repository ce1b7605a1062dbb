#include "app/media/gst/runtime.hpp"

#include <gst/gst.h>

#include <mutex>

#include "app/media/gst/ref.hpp"

namespace velmora::media::gst {

std::optional<std::string> start() {
    static std::once_flag once;
    static std::optional<std::string> failure;
    std::call_once(once, [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            failure = describe(ErrorPtr(error).get());
        }
    });
    return failure;
}

std::string display_name(const std::filesystem::path& path) {
    std::filesystem::path last = path.filename();
    if (last.empty() && path.has_parent_path() && path.parent_path() != path) {
        last = path.parent_path().filename();  // "folder/" names the folder
    }
    if (last == "." || last == "..") {
        return {};
    }
    const std::string& bytes = last.native();
    GText valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    return valid ? std::string(valid.get()) : std::string();
}

std::string uri_of(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) {
        return {};
    }
    GError* error = nullptr;
    GText uri(gst_filename_to_uri(path.c_str(), &error));
    ErrorPtr owned(error);
    return uri ? std::string(uri.get()) : std::string();
}

std::string not_found() {
    GText message(gst_error_get_message(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND));
    return message ? std::string(message.get()) : describe(nullptr);
}

std::string describe(const GError* error) {
    if (error == nullptr || error->message == nullptr || error->message[0] == '\0') {
        return "невідома помилка";
    }
    return error->message;
}

}  // namespace velmora::media::gst
