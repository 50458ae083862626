#pragma once
// Reading the plain-object JSON of the program's parameter files: start from the defaults and take each
// member that is present and of the field's kind; a member of another kind is ignored.
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

template <class T> void JsonTakeMember(const nlohmann::ordered_json& value, const char* name, T& field) {
  const auto found = value.find(name);
  if (found == value.end())
    return;
  if constexpr (std::is_same_v<T, bool>) {
    if (found->is_boolean())
      field = found->get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (found->is_string())
      field = found->get<std::string>();
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!found->is_array())
      return;
    for (const auto& item : *found)
      if (!item.is_string())
        return;
    field = found->get<std::vector<std::string>>();
  } else {
    static_assert(std::is_integral_v<T>);
    if (found->is_number_integer())
      field = found->get<T>();
  }
}
