// A C library's object held by a std::unique_ptr whose deleter is the library's own free
// function, named as a template argument: Handle<wl_surface, wl_surface_destroy>,
// Handle<gchar, g_free>, Handle<xkb_keymap, xkb_keymap_unref>. Members of such types are freed
// in the reverse order of their declaration, and never twice.
#pragma once

#include <memory>

namespace quorvane {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* object) const noexcept {
    if (object != nullptr) Free(object);
  }
};

template <class T, auto Free>
using Handle = std::unique_ptr<T, FreeWith<Free>>;

// The same for objects whose free function also takes the connection they were made on
// (XFreeGC(display, gc)): the deleter keeps the connection, OwnedHandle<GC's struct, Display,
// XFreeGC>(gc, {display}).
template <class Owner, auto Free>
struct FreeWithOwner {
  Owner* owner = nullptr;
  template <class T>
  void operator()(T* object) const noexcept {
    if (object != nullptr && owner != nullptr) Free(owner, object);
  }
};

template <class T, class Owner, auto Free>
using OwnedHandle = std::unique_ptr<T, FreeWithOwner<Owner, Free>>;

// The same for an object named by a number, not a pointer (an X window, 0 when none): `Id` is
// a nullable wrapper (see std::unique_ptr's `pointer`) whose `id` the free function takes.
template <class Id, class Owner, auto Free>
struct FreeIdWithOwner {
  using pointer = Id;
  Owner* owner = nullptr;
  void operator()(Id object) const noexcept {
    if (object && owner != nullptr) Free(owner, object.id);
  }
};

template <class Id, class Owner, auto Free>
using OwnedId = std::unique_ptr<Id, FreeIdWithOwner<Id, Owner, Free>>;

}  // namespace quorvane
