#include "zorvane/vcl_reader/object_view.hpp"

#include <algorithm>

#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/delphi_names.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace zorvane::vcl::detail {

std::optional<ObjectView> ObjectView::of_class(ProcessReader& reader, Address object, std::string_view class_name) {
  const Address vmt = reader.read_ptr(object);
  if (reader.class_name(vmt) != class_name) return std::nullopt;
  return ObjectView(reader, object, vmt);
}

std::optional<ObjectView> ObjectView::with_fields(ProcessReader& reader, Address object,
                                                  std::optional<std::string_view> class_name,
                                                  std::span<const FieldRead> fields, SpanGuess& guess) {
  std::optional<std::vector<std::uint8_t>> whole;
  if (guess.length != 0) {
    whole = reader.read_bytes(object, static_cast<std::int64_t>(guess.length));
    if (whole && whole->size() != guess.length) whole.reset();
  }
  Address vmt = 0;
  if (whole) {
    std::memcpy(&vmt, whole->data(), sizeof vmt);
  } else {
    vmt = reader.read_ptr(object);
  }
  if (class_name && reader.class_name(vmt) != *class_name) return std::nullopt;

  ObjectView view(reader, object, vmt);
  if (vmt == 0 || vmt != guess.vmt) {
    guess.vmt = vmt;
    guess.span = view.span_of(fields);
  }
  const auto& span = guess.span;
  guess.length = span && span->second <= MAX_OBJECT_SPAN ? span->second : 0;
  if (!span || span->second - span->first > MAX_OBJECT_SPAN) return view;
  if (whole && span->second <= whole->size()) {
    view.fetched_ = std::move(*whole);
    view.fetched_from_ = object;
    return view;
  }
  const Address from = offset_address(object, static_cast<std::int64_t>(span->first));
  const auto length = static_cast<std::int64_t>(span->second - span->first);
  if (auto bytes = reader.read_bytes(from, length); bytes && static_cast<std::int64_t>(bytes->size()) == length) {
    view.fetched_ = std::move(*bytes);
    view.fetched_from_ = from;
  }
  return view;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> ObjectView::span_of(std::span<const FieldRead> fields) const {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> span;
  for (const FieldRead& f : fields) {
    const auto it = map_->find(f.name);
    if (it == map_->end()) continue;
    const std::uint64_t lo = it->second.offset;
    const std::uint64_t hi = lo + f.width;
    span = span ? std::pair{std::min(span->first, lo), std::max(span->second, hi)} : std::pair{lo, hi};
  }
  return span;
}

std::string ObjectView::text(std::string_view name) const {
  const auto it = map_->find(name);
  if (it == map_->end()) return {};
  const Address at = offset_address(object_, it->second.offset);
  if (const auto chars = fetched<std::uint64_t>(at)) {
    return reader_->read_unicode_text(*chars, reader_->string_length_guess(vmt_, it->second.offset));
  }
  return reader_->read_unicode_string(at);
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
