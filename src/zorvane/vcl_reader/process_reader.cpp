#include "zorvane/vcl_reader/process_reader.hpp"

#include <algorithm>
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

template <typename T>
std::optional<T> read_exact(ProcessReader& reader, Address address) {
  const auto raw = reader.read_bytes(address, sizeof(T));
  if (!raw || raw->size() != sizeof(T)) return std::nullopt;
  return load_le<T>(raw->data());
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
  std::uint64_t copied = 0;
  if (platform::api().read_process_memory(handle_, address, buffer.data(), buffer.size(), &copied) == 0) {
    return std::nullopt;
  }
  if (copied == 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(copied, buffer.size())));
  return buffer;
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

std::string ProcessReader::read_unicode_text(Address chars, std::int32_t& length_guess) {
  if (chars == 0) return {};
  // UnicodeString: the unit count is the i32 just before the characters.
  const Address header_at = offset_address(chars, -4);
  const auto decode = [](const std::uint8_t* p, std::int32_t n) {
    std::u16string units(static_cast<std::size_t>(n), u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) units[i] = load_le<char16_t>(p + 2 * i);
    return utf16::to_utf8(units);
  };
  std::optional<std::int32_t> n;
  if (length_guess > 0) {
    const std::int64_t both = 4 + 2 * static_cast<std::int64_t>(std::min(length_guess, MAX_STRING_UNITS));
    const auto raw = read_bytes(header_at, both);
    // Any other outcome leaves the reads below to decide, as without a guess.
    if (raw && static_cast<std::int64_t>(raw->size()) == both) {
      n = load_le<std::int32_t>(raw->data());
      if (*n <= 0 || *n > MAX_STRING_UNITS) return {};
      if (2 * static_cast<std::int64_t>(*n) <= both - 4) return decode(raw->data() + 4, *n);
    }
  }
  if (!n) {
    const auto header = read_bytes(header_at, 4);
    if (!header || header->size() != 4) return {};
    n = load_le<std::int32_t>(header->data());
    if (*n <= 0 || *n > MAX_STRING_UNITS) return {};
  }
  length_guess = std::max(length_guess, *n);
  const auto data = read_bytes(chars, 2 * static_cast<std::int64_t>(*n));
  if (!data || data->size() != 2 * static_cast<std::size_t>(*n)) return {};
  return decode(data->data(), *n);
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
