// Names of enumerations: each enumeration has one table of (value, name) pairs beside its
// declaration, and these lookups serve every table.  The Python packages export the same tables,
// so a name is written once, here in the core.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace flcommon {

template <class E>
struct EnumName {
  E value;
  const char* name;
};

// The name of v in the table; nullptr when v is not in it.
template <class E, std::size_t N>
constexpr const char* name_in(const EnumName<E> (&table)[N], E v) {
  for (const EnumName<E>& e : table)
    if (e.value == v) return e.name;
  return nullptr;
}

// The value named `name` (exact text); nullopt when no entry has that name.
template <class E, std::size_t N>
constexpr std::optional<E> value_in(const EnumName<E> (&table)[N], std::string_view name) {
  for (const EnumName<E>& e : table)
    if (name == e.name) return e.value;
  return std::nullopt;
}

// "a, b, c": the table's names in order, for messages.
template <class E, std::size_t N>
std::string names_of(const EnumName<E> (&table)[N]) {
  std::string s;
  for (const EnumName<E>& e : table) {
    if (!s.empty()) s += ", ";
    s += e.name;
  }
  return s;
}

}  // namespace flcommon
