#pragma once
// Read-only access to the memory of one terminal process. A reader is opened
// for one operation, makes every read of that operation and is closed before
// the operation returns or throws; it is never kept, pooled or shared between
// threads. Reads fail soft: a refused or failed read gives none, the caller's
// default or empty text. Only opening throws.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/win_api.hpp"
#include "platform/win_constants.hpp"

namespace zorvane::vcl {

using Address = platform::Address;

// Where a field lies in an object of a class, and its type reference (a
// terminal address held as a number, never followed; 0 for legacy entries).
struct FieldRef {
  std::uint32_t offset = 0;
  std::uint64_t type_ref = 0;
  friend bool operator==(const FieldRef&, const FieldRef&) = default;
};

// Looks names up as string views, without building a string each time.
struct FieldNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

// Field name (exact, case-sensitive) to where it lies, over a class and all
// its ancestors.
using FieldMap = std::unordered_map<std::string, FieldRef, FieldNameHash, std::equal_to<>>;

namespace detail {

// The region walk accepts these protections, compared after the mask.
inline constexpr std::uint32_t PAGE_WRITABLE[] = {platform::win::PAGE_READWRITE, platform::win::PAGE_WRITECOPY};
inline constexpr std::uint32_t PROTECTION_MASK = 0xFF;

// Any address below this counts as null and is never read.
inline constexpr Address MIN_READ_ADDRESS = 0x10000;
inline constexpr std::int64_t MAX_READ_BYTES = 0x1000000;   // 16 MiB
inline constexpr std::int32_t MAX_STRING_UNITS = 1024;      // UTF-16 code units
inline constexpr std::uint64_t MAX_REPORTED_REGION = 0x2000000;  // 32 MiB

// base + delta, or 0 (a refused address) when the arithmetic leaves the
// 64-bit range, as a negative address would.
constexpr Address offset_address(Address base, std::int64_t delta) noexcept {
  if (delta < 0) {
    const auto back = static_cast<std::uint64_t>(-(delta + 1)) + 1;
    return base >= back ? base - back : 0;
  }
  const auto forward = static_cast<std::uint64_t>(delta);
  return base <= ~forward ? base + forward : 0;
}

struct ImageRegion {
  Address base = 0;
  std::uint64_t size = 0;
  friend bool operator==(const ImageRegion&, const ImageRegion&) = default;
};

// One run of a process: a pid names another process once this one has
// ended, its creation time does not.
struct ProcessRun {
  platform::Pid pid = 0;
  std::uint64_t creation_time = 0;  // FILETIME ticks
  friend bool operator==(const ProcessRun&, const ProcessRun&) = default;
};

// Where a reader keeps class names and field maps: for its own operation
// only, or also in the process-wide store of the terminal run's class
// layouts (class_layouts.hpp), which costs one GetProcessTimes at opening.
enum class ClassLayouts { per_reader, shared };

class ProcessReader {
 public:
  // Opens the process with query and read rights only; throws RuntimeError
  // "Leitura do processo Profit PID {pid} indisponível" when it cannot.
  // With shared layouts the reader also takes the run's creation time; when
  // that fails it keeps its layouts to itself.
  explicit ProcessReader(platform::Pid pid, ClassLayouts layouts = ClassLayouts::per_reader);
  ~ProcessReader() { close(); }
  ProcessReader(const ProcessReader&) = delete;
  ProcessReader& operator=(const ProcessReader&) = delete;

  // Releases the handle; later calls do nothing. A closed reader refuses
  // every read.
  void close() noexcept;

  platform::Pid pid() const noexcept { return pid_; }
  bool is_open() const noexcept { return handle_ != 0; }

  // An owned copy of the bytes, possibly shorter than asked when the system
  // says so; none for a refused or failed read.
  std::optional<std::vector<std::uint8_t>> read_bytes(Address address, std::int64_t length);
  // The same read into the caller's buffer, as long as `out`: the count of
  // bytes copied, 0 for a refused or failed read. Spares the snapshot walk an
  // allocation per object.
  std::size_t read_into(Address address, std::span<std::uint8_t> out);
  std::uint64_t read_ptr(Address address);
  std::int32_t read_i32(Address address, std::int32_t default_value = 0);
  std::int64_t read_i64(Address address, std::int64_t default_value = 0);
  int read_u8(Address address, int default_value = 0);
  double read_f64(Address address, double default_value = 0.0);
  // The Delphi UnicodeString whose pointer is stored at field_address, as
  // UTF-8; empty text when it cannot be read.
  std::string read_unicode_string(Address field_address);
  // The same for the string whose first unit is at `chars`, the value a
  // string field holds. With a length guess (units, 0 for none) the count
  // and that many units come in one read, and the units alone follow only
  // when the string is longer; when that read fails the reads without a
  // guess follow. The guess grows to every valid length met.
  std::string read_unicode_text(Address chars, std::int32_t& length_guess) {
    std::string text;
    read_unicode_text(chars, length_guess, text);
    return text;
  }
  // The same into `text`, replacing what it held: a record's own string
  // takes the text without a copy.
  void read_unicode_text(Address chars, std::int32_t& length_guess, std::string& text);
  // The guess for the strings of one field of a class: the longest met so
  // far through this reader, 0 at first.
  std::int32_t& string_length_guess(Address vmt, std::uint32_t field_offset) {
    return string_guesses_[{vmt, field_offset}];
  }

  // Committed, writable image regions met from min_addr up to max_addr, in
  // ascending order, not clipped to the bounds.
  std::vector<ImageRegion> query_writable_image_regions(Address min_addr, Address max_addr);

  // Class name of a VMT, none when it cannot be read (cached per reader;
  // names also in the shared store).
  std::optional<std::string> class_name(Address vmt);
  // Field map of a VMT and its ancestors (cached per reader; maps whose
  // every read succeeded also in the shared store). The reference stays
  // valid for the reader's life.
  const FieldMap& fields(Address vmt);

  // The terminal run whose layouts this reader shares; none when it keeps
  // them to itself.
  const std::optional<ProcessRun>& shared_run() const noexcept { return run_; }

 private:
  platform::Pid pid_;
  platform::Handle handle_ = 0;
  std::optional<ProcessRun> run_;
  std::unordered_map<Address, std::shared_ptr<const FieldMap>> field_cache_;
  std::unordered_map<Address, std::optional<std::string>> class_cache_;
  std::map<std::pair<Address, std::uint32_t>, std::int32_t> string_guesses_;
};

}  // namespace detail
}  // namespace zorvane::vcl
