#include "zorvane/vcl_reader/process_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/win_constants.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/utf16.hpp"

namespace zorvane::vcl::detail {
namespace {

template <typename T>
T load_le(const std::uint8_t* p) {
  T value;
  static_assert(std::endian::native == std::endian::little, "terminal memory is little-endian");
  std::memcpy(&value, p, sizeof value);
  return value;
}

// UTF-16LE units as UTF-8, in place of what `text` held. Ids, symbols and
// most names are ASCII, which goes straight into the text; anything else
// takes the general conversion.
void decode_utf16le(const std::uint8_t* p, std::int32_t n, std::string& text) {
  const auto count = static_cast<std::size_t>(n);
  text.assign(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    const auto unit = load_le<char16_t>(p + 2 * i);
    if (unit >= 0x80) {
      std::u16string units(count, u'\0');
      for (std::size_t j = 0; j < count; ++j) units[j] = load_le<char16_t>(p + 2 * j);
      text = utf16::to_utf8(units);
      return;
    }
    text[i] = static_cast<char>(unit);
  }
}

template <typename T>
std::optional<T> read_exact(ProcessReader& reader, Address address) {
  std::array<std::uint8_t, sizeof(T)> raw;
  if (reader.read_into(address, raw) != sizeof(T)) return std::nullopt;
  return load_le<T>(raw.data());
}

}  // namespace

ProcessReader::ProcessReader(platform::Pid pid, ClassLayouts layouts) : pid_(pid) {
  platform::WinApi& api = platform::api();
  handle_ = api.open_process(platform::win::PROCESS_QUERY_VM_READ, 0, pid);
  if (handle_ == 0) {
    const std::string unavailable = "Leitura do processo Profit PID " + std::to_string(pid) + " indisponível";
    // Read refused while a limited query is let through: the terminal runs
    // at a higher privilege level (as administrator), which no retry
    // changes.
    if (api.get_last_error() == platform::win::ERROR_ACCESS_DENIED) {
      const platform::UniqueProcessHandle query(api.open_process(platform::win::PROCESS_QUERY_LIMITED_INFORMATION, 0, pid));
      if (query) {
        throw RuntimeError(unavailable +
                           ": o Profit está sendo executado como administrador; execute o Veltrano com o mesmo "
                           "nível de permissão do Profit");
      }
    }
    throw RuntimeError(unavailable);
  }
  if (layouts == ClassLayouts::shared) {
    // PROCESS_QUERY_LIMITED_INFORMATION, part of the reader's rights, is
    // enough for GetProcessTimes.
    platform::FileTime creation, exit, kernel, user;
    if (platform::api().get_process_times(handle_, &creation, &exit, &kernel, &user) != 0) {
      run_ = ProcessRun{pid, (std::uint64_t{creation.high_date_time} << 32) | creation.low_date_time};
    }
  }
}

void ProcessReader::close() noexcept {
  if (handle_ == 0) return;
  const platform::Handle h = handle_;
  handle_ = 0;
  try {
    platform::api().close_handle(h);
  } catch (...) {
    // No backend left to close through: nothing more can be done.
  }
}

std::optional<std::vector<std::uint8_t>> ProcessReader::read_bytes(Address address, std::int64_t length) {
  if (handle_ == 0 || address < MIN_READ_ADDRESS || length <= 0 || length > MAX_READ_BYTES) return std::nullopt;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length), 0);
  const std::size_t copied = read_into(address, buffer);
  if (copied == 0) return std::nullopt;
  buffer.resize(copied);
  return buffer;
}

std::size_t ProcessReader::read_into(Address address, std::span<std::uint8_t> out) {
  if (handle_ == 0 || address < MIN_READ_ADDRESS || out.empty() ||
      out.size() > static_cast<std::size_t>(MAX_READ_BYTES)) {
    return 0;
  }
  std::uint64_t copied = 0;
  if (platform::api().read_process_memory(handle_, address, out.data(), out.size(), &copied) == 0) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(copied, out.size()));
}

std::uint64_t ProcessReader::read_ptr(Address address) { return read_exact<std::uint64_t>(*this, address).value_or(0); }

std::int32_t ProcessReader::read_i32(Address address, std::int32_t default_value) {
  return read_exact<std::int32_t>(*this, address).value_or(default_value);
}

std::int64_t ProcessReader::read_i64(Address address, std::int64_t default_value) {
  return read_exact<std::int64_t>(*this, address).value_or(default_value);
}

int ProcessReader::read_u8(Address address, int default_value) {
  const auto v = read_exact<std::uint8_t>(*this, address);
  return v ? static_cast<int>(*v) : default_value;
}

double ProcessReader::read_f64(Address address, double default_value) {
  return read_exact<double>(*this, address).value_or(default_value);
}

std::string ProcessReader::read_unicode_string(Address field_address) {
  std::int32_t no_guess = 0;
  return read_unicode_text(read_ptr(field_address), no_guess);
}

void ProcessReader::read_unicode_text(Address chars, std::int32_t& length_guess, std::string& text) {
  text.clear();
  if (chars == 0) return;
  // UnicodeString: the unit count is the i32 just before the characters.
  const Address header_at = offset_address(chars, -4);
  // The count and the longest text fit on the stack: no allocation but the
  // text's own.
  std::array<std::uint8_t, 4 + 2 * MAX_STRING_UNITS> raw;
  const auto read_exactly = [&](Address at, std::size_t length) {
    return read_into(at, {raw.data(), length}) == length;
  };
  std::optional<std::int32_t> n;
  if (length_guess > 0) {
    const std::size_t both = 4 + 2 * static_cast<std::size_t>(std::min(length_guess, MAX_STRING_UNITS));
    // Any other outcome leaves the reads below to decide, as without a guess.
    if (read_exactly(header_at, both)) {
      n = load_le<std::int32_t>(raw.data());
      if (*n <= 0 || *n > MAX_STRING_UNITS) return;
      if (2 * static_cast<std::size_t>(*n) <= both - 4) return decode_utf16le(raw.data() + 4, *n, text);
    }
  }
  if (!n) {
    if (!read_exactly(header_at, 4)) return;
    n = load_le<std::int32_t>(raw.data());
    if (*n <= 0 || *n > MAX_STRING_UNITS) return;
  }
  length_guess = std::max(length_guess, *n);
  if (!read_exactly(chars, 2 * static_cast<std::size_t>(*n))) return;
  decode_utf16le(raw.data(), *n, text);
}

std::vector<ImageRegion> ProcessReader::query_writable_image_regions(Address min_addr, Address max_addr) {
  std::vector<ImageRegion> regions;
  if (handle_ == 0) return regions;
  Address addr = min_addr;
  for (;;) {
    platform::MemoryBasicInformation info;
    if (platform::api().virtual_query_ex(handle_, addr, &info) == 0) break;
    const Address base = info.base_address;
    const std::uint64_t size = info.region_size;
    const std::uint32_t protect = info.protect & PROTECTION_MASK;
    if (info.state == platform::win::MEM_COMMIT && info.type == platform::win::MEM_IMAGE && std::ranges::find(PAGE_WRITABLE, protect) != std::end(PAGE_WRITABLE) &&
        size <= MAX_REPORTED_REGION) {
      regions.push_back({base, size});
    }
    // An end past 2^64 counts as reaching max_addr.
    const Address next = base + size;
    if (next < base) break;
    if (next <= addr || next >= max_addr) break;
    addr = next;
  }
  return regions;
}

}  // namespace zorvane::vcl::detail
