#pragma once
// Copying of parameter objects.
//
// Parameter classes (filter, download, analysis and run parameters, field tables, updater state) are
// plain copyable value types: a nested parameter object is a direct member, never a pointer, so that
// assigning one parameter object to another copies the nested values into the destination's own child
// object instead of replacing or sharing it. Such classes hold no lists of owned objects, interfaces or
// callbacks, and no shared pointers (a copy would share what it should duplicate).
//
// CopyObjectFrom and CloneObject spell that contract out at the call sites; copying between objects
// of two different classes does not compile.
#include <concepts>
#include <type_traits>

template <class T>
concept TQoroValueParam = std::copyable<T> && !std::is_polymorphic_v<T>;

// Copies every field of src into dst; nested parameter objects of dst stay the same objects.
template <TQoroValueParam T>
void CopyObjectFrom(T& dst, const T& src) {
  dst = src;
}

// A new object of the same class with the same content (nested objects copied deeply).
template <TQoroValueParam T>
T CloneObject(const T& src) {
  return src;
}
