#include "platform/sim/terminal/image.hpp"

#include <stdexcept>

#include "platform/win_constants.hpp"

namespace platform::sim {
namespace {

constexpr Address KNOWN_GLOBALS[2][2] = {{0x8423B10, 0x8318958}, {0x821F8B8, 0x8114958}};
constexpr std::uint64_t PAGE = 0x1000;

// The metadata region keeps a field table's whole read window mapped.
AddressSpace& map_regions(AddressSpace& memory, const TerminalImageOptions& o) {
  memory.add_region(TerminalImage::METADATA_BASE, TerminalImage::METADATA_SIZE + DelphiLayout::FIELD_TABLE_READ,
                    win::MEM_COMMIT, win::MEM_IMAGE, win::PAGE_READONLY);
  memory.add_region(TerminalImage::DATA_BASE, TerminalImage::DATA_SIZE, win::MEM_COMMIT, win::MEM_IMAGE,
                    win::PAGE_READWRITE);
  if (o.build == TerminalBuild::globals_found_by_scan &&
      (o.scan_globals < TerminalImage::DATA_BASE ||
       o.scan_globals + 16 > TerminalImage::DATA_BASE + TerminalImage::DATA_SIZE)) {
    memory.add_region(o.scan_globals / PAGE * PAGE, PAGE, win::MEM_COMMIT, win::MEM_IMAGE, win::PAGE_WRITECOPY);
  }
  return memory;
}

}  // namespace

TerminalImage::TerminalImage(AddressSpace& memory, TerminalImageOptions options)
    : options_(std::move(options)),
      writer_(map_regions(memory, options_)),
      heap_(std::make_unique<Heap>(memory, options_.heap_base, options_.heap_size, options_.clock, options_.grace)),
      layout_(writer_, Arena(METADATA_BASE, METADATA_SIZE), *heap_) {
  const Address tobject = add_class({"TObject", 0, {}});
  const Address tpersistent = add_class({"TPersistent", tobject, {}});
  const Address tcomponent = add_class({"TComponent", tpersistent,
                                        {{"FOwner"}, {"FName"}, {"FTag"}, {"FComponents"}}});
  add_class({"TScreen", tcomponent, {{"FFonts"}, {"FForms"}, {"FActiveForm"}, {"FDataModules"}}});
  screen_ = layout_.new_object("TScreen");
  layout_.set_ptr(screen_, "FForms", layout_.tlist({}));
  set_screen(screen_);
}

Address TerminalImage::add_class(ClassDef desc) {
  if (const auto it = options_.omitted_fields.find(desc.name); it != options_.omitted_fields.end()) {
    for (FieldDef& f : desc.fields) {
      if (it->second.contains(f.name)) f.in_table = false;
    }
  }
  return layout_.add_class(desc);
}

Address TerminalImage::routing_manager_global() const {
  switch (options_.build) {
    case TerminalBuild::first_known_globals: return KNOWN_GLOBALS[0][0];
    case TerminalBuild::second_known_globals: return KNOWN_GLOBALS[1][0];
    case TerminalBuild::globals_found_by_scan: return options_.scan_globals + 8;
  }
  throw std::logic_error("unknown build");
}

Address TerminalImage::screen_global() const {
  switch (options_.build) {
    case TerminalBuild::first_known_globals: return KNOWN_GLOBALS[0][1];
    case TerminalBuild::second_known_globals: return KNOWN_GLOBALS[1][1];
    case TerminalBuild::globals_found_by_scan: return options_.scan_globals;
  }
  throw std::logic_error("unknown build");
}

void TerminalImage::add_stray_reference(Address object) {
  layout_.write_u64(next_stray_, object);
  next_stray_ += 0x40;
}

}  // namespace platform::sim
