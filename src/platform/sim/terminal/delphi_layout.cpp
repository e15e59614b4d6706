#include "platform/sim/terminal/delphi_layout.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace platform::sim {
namespace {

// The part of a VMT block before the VMT address, down to vmtSelfPtr.
constexpr std::uint64_t VMT_PREFIX = 176;
constexpr std::int64_t VMT_SELF_PTR = -176;
constexpr std::int64_t VMT_INSTANCE_SIZE = -104;
// Virtual method slots after the VMT address.
constexpr std::uint64_t VMT_METHODS = 8 * 8;
constexpr std::uint64_t STRING_HEADER = 16;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_name(std::vector<std::uint8_t>& out, const std::string& name) {
  if (name.size() > 255) throw std::invalid_argument("field name too long");
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

}  // namespace

DelphiLayout::DelphiLayout(MemoryWriter& writer, Arena metadata, BlockAllocator& heap)
    : writer_(writer), metadata_(metadata), heap_(heap) {}

// ---- classes ----

std::vector<std::uint8_t> DelphiLayout::field_table_bytes(std::span<const RawFieldEntry> legacy,
                                                          std::span<const RawFieldEntry> extended) {
  std::vector<std::uint8_t> out;
  put_u16(out, static_cast<std::uint16_t>(legacy.size()));
  put_u64(out, 0);  // class table pointer
  for (const RawFieldEntry& e : legacy) {
    put_u32(out, e.offset);
    put_u16(out, 0);  // type index
    put_name(out, e.name);
  }
  put_u16(out, static_cast<std::uint16_t>(extended.size()));
  for (const RawFieldEntry& e : extended) {
    out.push_back(0);  // flags
    put_u64(out, e.type_ref);
    put_u32(out, e.offset);
    put_name(out, e.name);
    put_u16(out, e.attribute_length);
    for (int i = 2; i < e.attribute_length; ++i) out.push_back(0);
  }
  return out;
}

Address DelphiLayout::add_class(const ClassDef& desc) {
  ClassInfo ci;
  ci.name = desc.name;
  ci.parent = desc.parent;
  if (desc.parent != 0) ci.instance_size = info(desc.parent).instance_size;
  std::vector<RawFieldEntry> legacy;
  std::vector<RawFieldEntry> extended;
  for (const FieldDef& f : desc.fields) {
    const std::uint32_t align = std::min<std::uint32_t>(std::max<std::uint32_t>(f.size, 1), 8);
    const std::uint32_t offset = (ci.instance_size + align - 1) / align * align;
    ci.instance_size = offset + f.size;
    ci.own_fields[f.name] = offset;
    if (!f.in_table) continue;
    (f.legacy ? legacy : extended).push_back({f.name, offset, f.type_ref, 2});
  }
  ci.instance_size = (ci.instance_size + 7) / 8 * 8;

  Address table = 0;
  if (!legacy.empty() || !extended.empty()) table = raw_metadata(field_table_bytes(legacy, extended), 2);
  const Address cell = desc.parent != 0 ? parent_cell(desc.parent) : 0;
  const Address vmt = raw_vmt(short_string(desc.name), table, cell);
  write_u32(static_cast<Address>(static_cast<std::int64_t>(vmt) + VMT_INSTANCE_SIZE), ci.instance_size);
  if (desc.by_name || !by_name_.contains(desc.name)) by_name_[desc.name] = vmt;
  classes_[vmt] = std::move(ci);
  return vmt;
}

Address DelphiLayout::class_vmt(std::string_view name) const {
  const auto it = by_name_.find(name);
  if (it == by_name_.end()) throw std::out_of_range("no class " + std::string(name));
  return it->second;
}

const DelphiLayout::ClassInfo& DelphiLayout::info(Address vmt) const {
  const auto it = classes_.find(vmt);
  if (it == classes_.end()) throw std::out_of_range("not a class of this layout");
  return it->second;
}

std::uint32_t DelphiLayout::field_offset(Address vmt, std::string_view field) const {
  auto cached = offsets_.find(vmt);
  if (cached == offsets_.end()) {
    FieldOffsets all;
    // Bounded by the class count: classes are added after their parents.
    for (Address c = vmt; c != 0;) {
      const ClassInfo& ci = info(c);
      for (const auto& [name, offset] : ci.own_fields) all.emplace(name, offset);  // the nearest class's wins
      c = ci.parent;
    }
    cached = offsets_.emplace(vmt, std::move(all)).first;
  }
  const auto it = cached->second.find(field);
  if (it == cached->second.end()) throw std::out_of_range("no field " + std::string(field));
  return it->second;
}

std::uint32_t DelphiLayout::instance_size(Address vmt) const { return info(vmt).instance_size; }

Address DelphiLayout::raw_metadata(std::span<const std::uint8_t> bytes, std::uint64_t align) {
  const Address at = metadata_.allocate(std::max<std::uint64_t>(bytes.size(), 1), align);
  if (!bytes.empty()) write(at, bytes);
  return at;
}

Address DelphiLayout::short_string(std::string_view text) {
  if (text.size() > 255) throw std::invalid_argument("short string too long");
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(text.size())};
  bytes.insert(bytes.end(), text.begin(), text.end());
  return raw_metadata(bytes, 1);
}

Address DelphiLayout::parent_cell(Address parent_vmt) {
  const Address cell = metadata_.allocate(8);
  write_u64(cell, parent_vmt);
  return cell;
}

Address DelphiLayout::raw_vmt(Address name_ptr, Address field_table, Address parent_cell) {
  const Address block = metadata_.allocate(VMT_PREFIX + VMT_METHODS, 16);
  const Address vmt = block + VMT_PREFIX;
  write_u64(block, vmt);  // vmtSelfPtr
  static_assert(VMT_SELF_PTR == -static_cast<std::int64_t>(VMT_PREFIX));
  set_vmt_slot(vmt, VMT_FIELD_TABLE, field_table);
  set_vmt_slot(vmt, VMT_CLASS_NAME, name_ptr);
  set_vmt_slot(vmt, VMT_PARENT_CELL, parent_cell);
  return vmt;
}

void DelphiLayout::set_vmt_slot(Address vmt, std::int64_t slot, Address value) {
  write_u64(static_cast<Address>(static_cast<std::int64_t>(vmt) + slot), value);
}

// ---- objects ----

Address DelphiLayout::new_object(Address vmt) {
  const Address object = heap_alloc(info(vmt).instance_size, 16);
  write_u64(object, vmt);
  objects_[object] = vmt;
  return object;
}

Address DelphiLayout::field_address(Address object, std::string_view field) const {
  const auto it = objects_.find(object);
  if (it == objects_.end()) throw std::out_of_range("not an object of this layout");
  return object + field_offset(it->second, field);
}

void DelphiLayout::set_ptr(Address object, std::string_view field, Address value) {
  write_u64(field_address(object, field), value);
}
void DelphiLayout::set_u8(Address object, std::string_view field, std::uint8_t value) {
  write_u8(field_address(object, field), value);
}
void DelphiLayout::set_i32(Address object, std::string_view field, std::int32_t value) {
  write_i32(field_address(object, field), value);
}
void DelphiLayout::set_i64(Address object, std::string_view field, std::int64_t value) {
  write_i64(field_address(object, field), value);
}
void DelphiLayout::set_f64(Address object, std::string_view field, double value) {
  write_f64(field_address(object, field), value);
}
void DelphiLayout::set_string(Address object, std::string_view field, std::u16string_view text) {
  const Address at = field_address(object, field);
  auto it = strings_.find(at);
  if (it != strings_.end() && it->second.text == text) return;
  const Address units = text.empty() ? 0 : unicode_string(text);
  write_u64(at, units);
  if (it != strings_.end()) {
    heap_.release(it->second.block);
    strings_.erase(it);
  }
  if (units != 0) strings_[at] = OwnedString{units - STRING_HEADER, std::u16string(text)};
}

Address DelphiLayout::class_of(Address object) const {
  const auto it = objects_.find(object);
  if (it == objects_.end()) throw std::out_of_range("not an object of this layout");
  return it->second;
}

void DelphiLayout::own_container(Address object, Address container) { owned_.emplace(object, container); }

void DelphiLayout::free_object(Address object) {
  const auto it = objects_.find(object);
  if (it == objects_.end()) return;
  const Address end = object + info(it->second).instance_size;
  for (auto s = strings_.lower_bound(object); s != strings_.end() && s->first < end;) {
    heap_.release(s->second.block);
    s = strings_.erase(s);
  }
  const auto [first, last] = owned_.equal_range(object);
  std::vector<Address> containers;
  for (auto o = first; o != last; ++o) containers.push_back(o->second);
  owned_.erase(first, last);
  for (const Address c : containers) {
    if (list_maps_.contains(c)) {
      free_list_map(c);
    } else {
      free_list(c);
    }
  }
  objects_.erase(it);
  heap_.release(object);
}

Address DelphiLayout::unicode_string(std::u16string_view units, std::optional<std::int32_t> length) {
  std::vector<std::uint8_t> bytes;
  put_u32(bytes, 0);     // padding
  put_u16(bytes, 1200);  // code page: UTF-16LE
  put_u16(bytes, 2);     // element size
  put_u32(bytes, 0xFFFFFFFFu);  // reference count -1: a constant
  put_u32(bytes, static_cast<std::uint32_t>(length.value_or(static_cast<std::int32_t>(units.size()))));
  for (char16_t u : units) put_u16(bytes, static_cast<std::uint16_t>(u));
  put_u16(bytes, 0);
  return heap_bytes(bytes, 8) + STRING_HEADER;
}

Address DelphiLayout::container_class(std::string_view name) {
  if (const auto it = by_name_.find(name); it != by_name_.end()) return it->second;
  return add_class({std::string(name), 0, {}});
}

Address DelphiLayout::tlist_raw(Address item_array, std::int32_t count) {
  const Address list = heap_alloc(24, 16);
  write_u64(list, container_class("TList"));
  write_u64(list + 8, item_array);
  write_i32(list + 16, count);
  write_i32(list + 20, count);  // capacity
  lists_[list] = ListArray{};     // the array is the caller's
  return list;
}

Address DelphiLayout::array_block(std::span<const std::uint8_t> bytes, std::size_t capacity_bytes) {
  const Address at = heap_alloc(capacity_bytes, 8);
  if (!bytes.empty()) write(at, bytes);
  return at;
}

namespace {

std::vector<std::uint8_t> pointer_bytes(std::span<const Address> items) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(items.size() * 8);
  for (const Address a : items) put_u64(bytes, a);
  return bytes;
}

// Room for a few more before the next reallocation, as TList grows.
std::int32_t capacity_for(std::size_t count) {
  std::int32_t c = 4;
  while (static_cast<std::size_t>(c) < count) c *= 2;
  return c;
}

}  // namespace

Address DelphiLayout::tlist(std::span<const Address> items) {
  if (items.empty()) return tlist_raw(0, 0);
  const std::int32_t capacity = capacity_for(items.size());
  const Address array = array_block(pointer_bytes(items), static_cast<std::size_t>(capacity) * 8);
  const Address list = tlist_raw(array, static_cast<std::int32_t>(items.size()));
  write_i32(list + 20, capacity);
  lists_[list] = ListArray{array, capacity};
  return list;
}

void DelphiLayout::list_assign(Address list, std::span<const Address> items) {
  ListArray& l = lists_[list];
  const auto count = static_cast<std::int32_t>(items.size());
  const std::vector<std::uint8_t> bytes = pointer_bytes(items);
  if (l.array != 0 && count <= l.capacity) {
    if (!bytes.empty()) write(l.array, bytes);
    write_i32(list + 16, count);
    return;
  }
  const ListArray old = l;
  const std::int32_t capacity = capacity_for(items.size());
  l = ListArray{array_block(bytes, static_cast<std::size_t>(capacity) * 8), capacity};
  // Array and count in one write, as a reader takes them in one read.
  std::uint8_t header[16];
  for (int i = 0; i < 8; ++i) header[i] = static_cast<std::uint8_t>(l.array >> (8 * i));
  for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(count) >> (8 * i));
  for (int i = 0; i < 4; ++i) header[12 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(capacity) >> (8 * i));
  write(list + 8, header);
  if (old.array != 0) heap_.release(old.array);
}

void DelphiLayout::free_list(Address list) {
  const auto it = lists_.find(list);
  if (it == lists_.end()) return;
  if (it->second.array != 0) heap_.release(it->second.array);
  lists_.erase(it);
  heap_.release(list);
}

Address DelphiLayout::list_map_raw(Address entry_array, std::int32_t count) {
  const Address values = tlist_raw(entry_array, count);
  const Address map = heap_alloc(16, 16);
  write_u64(map, container_class("TListMap"));
  write_u64(map + 8, values);
  list_maps_[map] = values;
  return map;
}

Address DelphiLayout::list_map(std::size_t entry_size, std::span<const std::vector<std::uint8_t>> entries) {
  const Address map = list_map_raw(0, 0);
  list_map_assign(map, entry_size, entries);
  return map;
}

void DelphiLayout::list_map_assign(Address map, std::size_t entry_size,
                                   std::span<const std::vector<std::uint8_t>> entries) {
  std::vector<std::uint8_t> bytes;
  for (const auto& e : entries) {
    if (e.size() != entry_size) throw std::invalid_argument("entry of the wrong size");
    bytes.insert(bytes.end(), e.begin(), e.end());
  }
  const Address values = list_maps_.at(map);
  ListArray& l = lists_[values];
  const auto count = static_cast<std::int32_t>(entries.size());
  if (l.array != 0 && count <= l.capacity) {
    if (!bytes.empty()) write(l.array, bytes);
    write_i32(values + 16, count);
    return;
  }
  const ListArray old = l;
  const std::int32_t capacity = count == 0 ? 0 : capacity_for(entries.size());
  l = ListArray{capacity == 0 ? 0 : array_block(bytes, static_cast<std::size_t>(capacity) * entry_size), capacity};
  std::uint8_t header[16];
  for (int i = 0; i < 8; ++i) header[i] = static_cast<std::uint8_t>(l.array >> (8 * i));
  for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(count) >> (8 * i));
  for (int i = 0; i < 4; ++i) header[12 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(capacity) >> (8 * i));
  write(values + 8, header);
  if (old.array != 0) heap_.release(old.array);
}

void DelphiLayout::free_list_map(Address map) {
  const auto it = list_maps_.find(map);
  if (it == list_maps_.end()) return;
  free_list(it->second);
  list_maps_.erase(it);
  heap_.release(map);
}

// ---- raw memory ----

Address DelphiLayout::heap_alloc(std::uint64_t size, std::uint64_t align) {
  return heap_.allocate(std::max<std::uint64_t>(size, 1), align);
}

Address DelphiLayout::heap_bytes(std::span<const std::uint8_t> bytes, std::uint64_t align) {
  const Address at = heap_alloc(bytes.size(), align);
  if (!bytes.empty()) write(at, bytes);
  return at;
}

void DelphiLayout::write_u8(Address address, std::uint8_t value) { write(address, std::span(&value, 1)); }

void DelphiLayout::write_u16(Address address, std::uint16_t value) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  write(address, b);
}

void DelphiLayout::write_i32(Address address, std::int32_t value) {
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
  write(address, b);
}

void DelphiLayout::write_i64(Address address, std::int64_t value) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  write(address, b);
}

void DelphiLayout::write_f64(Address address, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  write_u64(address, bits);
}

}  // namespace platform::sim
