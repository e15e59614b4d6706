#include "zorvane/vcl_reader/object_view.hpp"

#include <algorithm>
#include <cstring>

#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/delphi_names.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace zorvane::vcl::detail {

std::optional<ObjectView> ObjectView::of_class(ProcessReader& reader, Address object, std::string_view class_name) {
  const Address vmt = reader.read_ptr(object);
  if (reader.class_name(vmt) != class_name) return std::nullopt;
  return ObjectView(reader, object, vmt);
}

std::string ObjectView::text(std::string_view name) const {
  const auto at = field_address(name);
  return at ? reader_->read_unicode_string(*at) : std::string();
}

std::vector<std::uint64_t> ObjectView::list(std::string_view name) const {
  if (!has(name)) return {};
  return _read_tlist_ptrs(*reader_, ptr(name));
}

bool ObjectWalk::read(Address object) {
  object_ = object;
  fetched_size_ = 0;
  const std::uint64_t guessed = length_;
  bool whole = false;
  if (guessed != 0) {
    if (buffer_.size() < guessed) buffer_.resize(guessed);
    whole = reader_->read_into(object, {buffer_.data(), guessed}) == guessed;
  }
  Address vmt = 0;
  if (whole) {
    std::memcpy(&vmt, buffer_.data(), sizeof vmt);
  } else {
    vmt = reader_->read_ptr(object);
  }
  if (class_name_) {
    // The reader keeps every class name it reads, so one answer per class
    // pointer is the answer for every object of the list.
    if (vmt != tested_vmt_) {
      tested_vmt_ = vmt;
      tested_matches_ = reader_->class_name(vmt) == *class_name_;
    }
    if (!tested_matches_) return false;
  }
  if (!learnt_ || vmt == 0 || vmt != vmt_) learn_class(vmt);

  length_ = span_ && span_->second <= MAX_OBJECT_SPAN ? span_->second : 0;
  if (!span_ || span_->second - span_->first > MAX_OBJECT_SPAN) return true;
  if (whole && span_->second <= guessed) {
    fetched_from_ = 0;
    fetched_size_ = guessed;
    return true;
  }
  const Address from = offset_address(object, static_cast<std::int64_t>(span_->first));
  const std::uint64_t length = span_->second - span_->first;
  if (buffer_.size() < length) buffer_.resize(length);
  if (reader_->read_into(from, {buffer_.data(), length}) == length) {
    fetched_from_ = span_->first;
    fetched_size_ = length;
  }
  return true;
}

void ObjectWalk::learn_class(Address vmt) {
  learnt_ = true;
  vmt_ = vmt;
  const FieldMap& map = reader_->fields(vmt);
  offsets_.assign(fields_.size(), std::nullopt);
  string_guesses_.assign(fields_.size(), nullptr);
  span_.reset();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const auto it = map.find(fields_[i].name);
    if (it == map.end()) continue;
    offsets_[i] = it->second.offset;
    const std::uint64_t lo = it->second.offset;
    const std::uint64_t hi = lo + fields_[i].width;
    span_ = span_ ? std::pair{std::min(span_->first, lo), std::max(span_->second, hi)} : std::pair{lo, hi};
  }
}

void ObjectWalk::text(std::size_t field, std::string& out) const {
  const auto& offset = offsets_[field];
  if (!offset) {
    out.clear();
  } else if (fetched_holds(*offset, sizeof(std::uint64_t))) {
    std::uint64_t chars;
    std::memcpy(&chars, buffer_.data() + (*offset - fetched_from_), sizeof chars);
    std::int32_t*& guess = string_guesses_[field];
    if (guess == nullptr) guess = &reader_->string_length_guess(vmt_, *offset);
    reader_->read_unicode_text(chars, *guess, out);
  } else {
    out = reader_->read_unicode_string(offset_address(object_, *offset));
  }
}

std::vector<std::uint64_t> ObjectWalk::list(std::size_t field) const {
  if (!has(field)) return {};
  return _read_tlist_ptrs(*reader_, ptr(field));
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
