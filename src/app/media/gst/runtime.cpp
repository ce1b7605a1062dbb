/*
 * Turns GStreamer's C results into C++ strings, with owners freeing what GLib allocated; a failure
 * comes back as text or an empty string.
 */
#include "app/media/gst/runtime.hpp"

#include <gst/gst.h>

#include <mutex>

#include "app/media/gst/ref.hpp"
#include "core/text/file_name.hpp"

namespace velmora::media::gst {

std::optional<std::string> start() {
    static std::once_flag once;
    static std::optional<std::string> failure;
    // Concurrent first callers wait here, so `failure` can then be read without a lock; a failed
    // start still completes the call and is not retried.
    std::call_once(once, [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            failure = describe(ErrorPtr(error).get());
        }
    });
    return failure;
}

std::string display_name(const std::filesystem::path& path) {
    return velmora_core::text::file_name(path).value_or(std::string());
}

std::string uri_of(const std::filesystem::path& path) {
    // c_str() would end at the NUL, so "a\0b" would yield the URI of "a".
    if (path.native().find('\0') != std::string::npos) {
        return {};
    }
    GError* error = nullptr;
    GText uri(gst_filename_to_uri(path.c_str(), &error));
    // Not read, only owned, so that a failed conversion's error is freed.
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
