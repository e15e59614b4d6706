#pragma once
// The memory image of a simulated terminal process: its class metadata in a
// read-only image region, its writable image data holding the global
// variables, and a private heap, in one of three builds. The routing part
// (terminal_routing.hpp) and later parts render their objects into it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/sim/desktop/address_space.hpp"
#include "platform/sim/terminal/delphi_layout.hpp"
#include "platform/sim/terminal/heap.hpp"
#include "platform/sim/terminal/memory_writer.hpp"

namespace platform::sim {

// Writes into a simulated process, whatever the regions' protection.
class AddressSpaceWriter : public MemoryWriter {
 public:
  explicit AddressSpaceWriter(AddressSpace& space) : space_(space) {}
  void write(Address address, std::span<const std::uint8_t> bytes) override { space_.write(address, bytes); }

 private:
  AddressSpace& space_;
};

enum class TerminalBuild {
  first_known_globals,   // routing manager global at 0x8423B10, screen at 0x8318958
  second_known_globals,  // 0x821F8B8 and 0x8114958
  globals_found_by_scan, // elsewhere: only the writable-image scan finds them
};

// Declaring class name to the fields its RTTI leaves out (the object keeps
// the slot): a terminal version that does not expose them.
using OmittedFields = std::map<std::string, std::set<std::string>, std::less<>>;

struct TerminalImageOptions {
  TerminalBuild build = TerminalBuild::first_known_globals;
  // Where the screen and routing manager globals sit (8 bytes apart, screen
  // first) in the scan-only build. Outside the data region a page of
  // writable image data is mapped for them.
  Address scan_globals = 0x8380000;
  // The heap's first chunk; it grows by chunks of this size.
  std::uint64_t heap_size = 0x100000;
  // Where the heap starts: a restarted terminal lays its objects out anew
  // elsewhere.
  Address heap_base = 0x20000000000;
  // The virtual clock a given-back block's grace period runs on (none: the
  // block is reused at once), and the grace.
  std::function<std::chrono::nanoseconds()> clock;
  std::chrono::nanoseconds grace = std::chrono::seconds(2);
  OmittedFields omitted_fields;
};

class TerminalImage {
 public:
  static constexpr Address METADATA_BASE = 0x401000;
  static constexpr std::uint64_t METADATA_SIZE = 0x40000;
  static constexpr Address DATA_BASE = 0x8100000;
  static constexpr std::uint64_t DATA_SIZE = 0x340000;  // covers all four known globals
  static constexpr Address HEAP_BASE = 0x20000000000;

  // Maps the regions into `memory` (which must be empty there) and defines
  // the VCL base classes and the TScreen object.
  TerminalImage(AddressSpace& memory, TerminalImageOptions options);
  TerminalImage(const TerminalImage&) = delete;
  TerminalImage& operator=(const TerminalImage&) = delete;

  DelphiLayout& layout() { return layout_; }
  Heap& heap() { return *heap_; }
  TerminalBuild build() const { return options_.build; }
  // add_class with the build's omitted fields left out of the table.
  Address add_class(ClassDef desc);

  // The TScreen object (its FForms list starts empty).
  Address screen() const { return screen_; }
  Address routing_manager_global() const;
  Address screen_global() const;
  void set_routing_manager(Address object) { layout_.write_u64(routing_manager_global(), object); }
  void set_screen(Address object) { layout_.write_u64(screen_global(), object); }
  // A word in the data region ahead of the globals that points at `object`,
  // so a scan meets it (and must pass it over) first.
  void add_stray_reference(Address object);

 private:
  TerminalImageOptions options_;
  AddressSpaceWriter writer_;
  std::unique_ptr<Heap> heap_;
  DelphiLayout layout_;
  Address next_stray_ = DATA_BASE + 0x100;
  Address screen_ = 0;
};

}  // namespace platform::sim
