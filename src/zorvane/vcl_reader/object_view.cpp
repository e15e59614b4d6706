#include "zorvane/vcl_reader/object_view.hpp"

#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/delphi_names.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace zorvane::vcl::detail {

std::optional<ObjectView> ObjectView::of_class(ProcessReader& reader, Address object, std::string_view class_name) {
  const Address vmt = reader.read_ptr(object);
  if (reader.class_name(vmt) != class_name) return std::nullopt;
  return ObjectView(reader, object, vmt);
}

std::vector<std::uint64_t> ObjectView::list(std::string_view name) const {
  if (!has(name)) return {};
  return _read_tlist_ptrs(*reader_, ptr(name));
}

std::optional<std::vector<ObjectView>> screen_forms(ProcessReader& reader, std::string_view form_class,
                                                    WithoutFormsList without_forms) {
  const Address screen = find_screen(reader);
  if (screen == 0) return std::nullopt;
  const ObjectView s(reader, screen);
  if (!s.has(delphi::FForms)) {
    if (without_forms == WithoutFormsList::raise) throw RuntimeError("Campo FForms ausente em TScreen");
    return std::vector<ObjectView>{};
  }
  std::vector<ObjectView> forms;
  for (const Address f : s.list(delphi::FForms)) {
    if (auto form = ObjectView::of_class(reader, f, form_class)) forms.push_back(std::move(*form));
  }
  return forms;
}

}  // namespace zorvane::vcl::detail
