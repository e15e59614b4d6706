#include "app/session/json_values.hpp"

#include "zorvane/support/text.hpp"

namespace app::session {

bool truthy(const zorvane::json::Value& value) {
  switch (value.type()) {
    case zorvane::json::Value::value_t::null:
      return false;
    case zorvane::json::Value::value_t::boolean:
      return value.get<bool>();
    case zorvane::json::Value::value_t::number_integer:
    case zorvane::json::Value::value_t::number_unsigned:
    case zorvane::json::Value::value_t::number_float:
      return value.get<double>() != 0.0;
    case zorvane::json::Value::value_t::string:
    case zorvane::json::Value::value_t::array:
    case zorvane::json::Value::value_t::object:
      return !value.empty() && !(value.is_string() && value.get_ref<const std::string&>().empty());
    default:
      return true;
  }
}

std::string text_form(const zorvane::json::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) return "None";
  if (auto number = zorvane::json::number_text(value)) return *number;
  return value.dump();
}

std::string text_or_empty(const zorvane::json::Value& value) { return truthy(value) ? text_form(value) : ""; }

std::string member_text(const zorvane::json::Value& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it == object.end() ? "" : text_or_empty(*it);
}

std::string folded_name(std::string_view text) { return zorvane::text::casefold(zorvane::text::trim(text)); }

}  // namespace app::session
