// Owners of GLib values handed over with their ownership (transfer full): each
// gives its value back to GLib as it goes.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace velmora::glib {

struct FreeText {
    void operator()(gchar* text) const { g_free(text); }
};
// A string GLib allocated.
using Text = std::unique_ptr<gchar, FreeText>;

struct FreeError {
    void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, FreeError>;

struct UnrefVariant {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, UnrefVariant>;

struct UnrefObject {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// One reference on a GObject of any class.
template <class T>
using Object = std::unique_ptr<T, UnrefObject>;

}  // namespace velmora::glib
