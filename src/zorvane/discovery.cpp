#include "zorvane/discovery.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>

#include "platform/win_api.hpp"
#include "platform/win_constants.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/text.hpp"
#include "zorvane/support/utf16.hpp"
#include "zorvane/support/utf8.hpp"

namespace zorvane {
namespace {

constexpr std::array<std::string_view, 3> ACCEPTED_IMAGE_NAMES = {"profitchart.exe", "profitpro.exe", "profit.exe"};
constexpr std::array<std::string_view, 5> GENERIC_TITLES = {"", "form1", "profitpro", "profit", "form2"};
constexpr std::array<std::string_view, 2> TERMINAL_TITLE_PREFIXES = {"ProfitPro - ", "Profit - "};
using platform::win::PROCESS_QUERY_LIMITED_INFORMATION;
constexpr std::uint32_t IMAGE_PATH_UNITS = 32768;
using platform::win::SW_RESTORE;

std::string final_component(std::string_view path) {
  const auto slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool accepted_image(std::string_view executable) {
  const std::string name = text::casefold(final_component(executable));
  return std::find(ACCEPTED_IMAGE_NAMES.begin(), ACCEPTED_IMAGE_NAMES.end(), name) != ACCEPTED_IMAGE_NAMES.end();
}

std::optional<std::string> read_image_path(std::uint64_t process) {
  auto buffer = std::make_unique<char16_t[]>(IMAGE_PATH_UNITS);
  std::uint32_t size = IMAGE_PATH_UNITS;
  if (platform::api().query_full_process_image_name_w(process, 0, buffer.get(), &size) == 0) return std::nullopt;
  return utf16::buffer_to_utf8(buffer.get(), IMAGE_PATH_UNITS);
}

std::string read_title(std::uint64_t hwnd) {
  platform::WinApi& api = platform::api();
  const std::int32_t n = std::max(api.get_window_text_length_w(hwnd), 0);
  std::u16string buffer(static_cast<std::size_t>(n) + 1, u'\0');
  api.get_window_text_w(hwnd, buffer.data(), n + 1);
  return utf16::buffer_to_utf8(buffer.data(), buffer.size());
}

// One top-level window; none when it is not a terminal's or cannot be read.
std::optional<Instance> examine_window(std::uint64_t hwnd) {
  platform::WinApi& api = platform::api();
  if (api.is_window_visible(hwnd) == 0) return std::nullopt;
  platform::Pid pid = 0;
  api.get_window_thread_process_id(hwnd, &pid);
  platform::UniqueProcessHandle process(api.open_process(PROCESS_QUERY_LIMITED_INFORMATION, 0, pid));
  if (!process) return std::nullopt;
  Instance instance;
  auto executable = read_image_path(process.get());
  if (!executable || !accepted_image(*executable)) return std::nullopt;
  instance.executable = std::move(*executable);
  instance.title = read_title(hwnd);
  if (!detail::read_creation_time(process.get(), instance.started)) return std::nullopt;
  instance.pid = pid;
  instance.hwnd = hwnd;
  return instance;
}

}  // namespace

namespace detail {

bool read_creation_time(std::uint64_t process_handle, std::uint64_t& started) {
  platform::FileTime creation, exit, kernel, user;
  if (platform::api().get_process_times(process_handle, &creation, &exit, &kernel, &user) == 0) return false;
  started = (static_cast<std::uint64_t>(creation.high_date_time) << 32) | creation.low_date_time;
  return true;
}

}  // namespace detail

std::string Instance::runtime_key() const {
  return std::to_string(pid) + ":" + std::to_string(started) + ":" + std::to_string(hwnd);
}

json::Value Instance::to_dict() const {
  json::Value d = json::Value::object();
  d["pid"] = pid;
  d["started"] = started;
  d["executable"] = executable;
  d["title"] = title;
  d["hwnd"] = hwnd;
  d["runtime_key"] = runtime_key();
  return d;
}

std::size_t InstanceHash::operator()(const Instance& i) const noexcept {
  std::size_t h = std::hash<std::uint32_t>{}(i.pid);
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(std::hash<std::uint64_t>{}(i.started));
  mix(std::hash<std::string>{}(i.executable));
  mix(std::hash<std::string>{}(i.title));
  mix(std::hash<std::uint64_t>{}(i.hwnd));
  return h;
}

std::pair<int, std::size_t> title_score(std::string_view title) {
  const std::string folded = text::casefold(title);
  const bool generic = std::find(GENERIC_TITLES.begin(), GENERIC_TITLES.end(), folded) != GENERIC_TITLES.end();
  int title_class = generic ? 0 : 1;
  for (std::string_view prefix : TERMINAL_TITLE_PREFIXES)
    if (title.starts_with(prefix)) title_class = 2;
  return {title_class, utf8::decode(title).size()};
}

std::vector<Instance> discover() {
  std::vector<Instance> candidates;
  platform::api().enum_windows([&candidates](platform::Hwnd hwnd) -> platform::Bool {
    if (auto instance = examine_window(hwnd)) candidates.push_back(std::move(*instance));
    return 1;
  });

  // One window per process run: the first seen stays unless a later one
  // scores strictly higher. Runs keep the order in which they were first seen.
  std::vector<Instance> chosen;
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::size_t> index;
  for (Instance& candidate : candidates) {
    const auto [it, fresh] = index.try_emplace({candidate.pid, candidate.started}, chosen.size());
    if (fresh) {
      chosen.push_back(std::move(candidate));
    } else if (title_score(candidate.title) > title_score(chosen[it->second].title)) {
      chosen[it->second] = std::move(candidate);
    }
  }

  std::vector<std::pair<std::u32string, Instance>> keyed;
  for (Instance& instance : chosen) {
    std::u32string folded = utf8::decode(text::casefold(instance.executable));
    keyed.emplace_back(std::move(folded), std::move(instance));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.pid < b.second.pid;
  });
  std::vector<Instance> result;
  for (auto& entry : keyed) result.push_back(std::move(entry.second));
  return result;
}

void show_instance(const Instance& instance) {
  platform::WinApi& api = platform::api();
  if (api.is_window(instance.hwnd) == 0) throw RuntimeError("A janela foi fechada. Atualize a detecção.");
  platform::Pid owner = 0;
  api.get_window_thread_process_id(instance.hwnd, &owner);
  if (owner != instance.pid)
    throw RuntimeError("A janela agora pertence a outro processo. Atualize a detecção.");
  {
    platform::UniqueProcessHandle process(api.open_process(PROCESS_QUERY_LIMITED_INFORMATION, 0, owner));
    if (!process) throw RuntimeError("Não foi possível confirmar o processo. Atualize a detecção.");
    std::uint64_t started = 0;
    if (!detail::read_creation_time(process.get(), started))
      throw RuntimeError("Não foi possível confirmar a sessão do Profit.");
    if (started != instance.started) throw RuntimeError("O Profit reiniciou. Atualize a detecção.");
  }
  api.show_window(instance.hwnd, SW_RESTORE);
  if (api.set_foreground_window(instance.hwnd) == 0)
    throw RuntimeError("O Windows não trouxe a janela à frente. Selecione-a pela barra de tarefas.");
}

}  // namespace zorvane
