#include "zorvane/vcl_reader/object_view.hpp"

#include "zorvane/vcl_reader/singletons.hpp"

namespace zorvane::vcl::detail {

std::vector<std::uint64_t> list_field(ProcessReader& reader, const ObjectView& object, std::string_view field) {
  if (!object.has(field)) return {};
  return _read_tlist_ptrs(reader, object.ptr(field));
}

}  // namespace zorvane::vcl::detail
