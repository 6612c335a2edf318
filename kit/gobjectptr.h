#ifndef GOBJECTPTR_H
#define GOBJECTPTR_H

#include <glib-object.h>

#include <memory>

// Owns one reference to a GObject (GMime streams, parsers, messages...).
struct GObjectUnref
{
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};

template<typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already holds ("transfer full").
template<typename T> GObjectPtr<T> adoptGObject(T *object)
{
    return GObjectPtr<T>(object);
}

// Adds a reference to a borrowed object ("transfer none") and owns it.
template<typename T> GObjectPtr<T> shareGObject(T *object)
{
    if (object)
        g_object_ref(object);
    return GObjectPtr<T>(object);
}

#endif
