// Owning handles for GStreamer values. Ref<T> holds one reference on a
// GStreamer object or mini object: adopt() takes over a transfer-full result,
// retain() adds a reference to a borrowed one and sinks a floating one. The
// GLib owners are the shared ones, under the names the deck has used.
#pragma once

#include <glib.h>
#include <gst/gst.h>

#include <utility>

#include "app/glib/owned.hpp"

namespace velmora::media::gst {

template <class T>
struct RefTraits;

#define VELMORA_GST_OBJECT_TRAITS(T)                                               \
    template <>                                                                    \
    struct RefTraits<T> {                                                          \
        static T* retain(T* p) { return static_cast<T*>(gst_object_ref_sink(p)); } \
        static void release(T* p) { gst_object_unref(p); }                         \
    }
#define VELMORA_GST_MINI_OBJECT_TRAITS(T)                                              \
    template <>                                                                        \
    struct RefTraits<T> {                                                              \
        static T* retain(T* p) {                                                       \
            return reinterpret_cast<T*>(gst_mini_object_ref(GST_MINI_OBJECT_CAST(p))); \
        }                                                                              \
        static void release(T* p) { gst_mini_object_unref(GST_MINI_OBJECT_CAST(p)); }  \
    }

VELMORA_GST_OBJECT_TRAITS(GstElement);
VELMORA_GST_OBJECT_TRAITS(GstBus);
VELMORA_GST_OBJECT_TRAITS(GstPad);
VELMORA_GST_MINI_OBJECT_TRAITS(GstSample);
VELMORA_GST_MINI_OBJECT_TRAITS(GstBuffer);
VELMORA_GST_MINI_OBJECT_TRAITS(GstCaps);
VELMORA_GST_MINI_OBJECT_TRAITS(GstMessage);

#undef VELMORA_GST_OBJECT_TRAITS
#undef VELMORA_GST_MINI_OBJECT_TRAITS

template <class T>
class Ref {
public:
    Ref() = default;
    Ref(const Ref& other) : ptr_(other.ptr_ ? RefTraits<T>::retain(other.ptr_) : nullptr) {}
    Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~Ref() {
        if (ptr_) {
            RefTraits<T>::release(ptr_);
        }
    }

    static Ref adopt(T* p) {
        Ref r;
        r.ptr_ = p;
        return r;
    }
    static Ref retain(T* p) { return adopt(p ? RefTraits<T>::retain(p) : nullptr); }

    T* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    void reset() { Ref().swap(*this); }
    void swap(Ref& other) noexcept { std::swap(ptr_, other.ptr_); }

private:
    T* ptr_ = nullptr;
};

// A string GLib allocated (transfer full).
using GText = glib::Text;
using ErrorPtr = glib::Error;

}  // namespace velmora::media::gst
