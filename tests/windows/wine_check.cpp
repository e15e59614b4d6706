// Checks discovery, the identity refusals, the control inventory, the probe,
// window rectangles, hit-testing, window properties and the chart form class
// inspection through the real Windows backend against a small stand-in terminal
// (profitpro.exe beside this program). Runs on Windows and under Wine; the
// accessibility default action, which Wine does not implement, is reported
// as skipped there. Ends with "N passed, N failed, N skipped".

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/owners.hpp"
#include "platform/win_api.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/msaa.hpp"
#include "zorvane/native_probe.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/form_inspection.hpp"

namespace {

int passed = 0;
int failed = 0;
int skipped = 0;

void check(bool ok, const std::string& what, const std::string& detail = {}) {
  std::printf("%s: %s%s%s\n", ok ? "PASS" : "FAIL", what.c_str(), detail.empty() ? "" : " -- ", detail.c_str());
  ++(ok ? passed : failed);
}

void skip(const std::string& what, const std::string& why) {
  std::printf("SKIP: %s -- %s\n", what.c_str(), why.c_str());
  ++skipped;
}

// The message of the zorvane error `call` raises, with its kind.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
    return "(no error)";
  } catch (const zorvane::Error& e) {
    return std::string(e.kind_name()) + ": " + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring beside_this_program(const wchar_t* name) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p = path;
  return p.substr(0, p.find_last_of(L"\\/") + 1) + name;
}

// A window of this process that no longer exists.
std::uint64_t closed_window() {
  HWND w = CreateWindowExW(0, L"Static", L"gone", 0, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  DestroyWindow(w);
  return reinterpret_cast<std::uintptr_t>(w);
}

// The first top-level window of the process with that class.
HWND top_level_of(DWORD pid, const wchar_t* cls) {
  struct Search {
    DWORD pid;
    const wchar_t* cls;
    HWND found;
  } search{pid, cls, nullptr};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        wchar_t name[80] = {};
        GetClassNameW(w, name, 80);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == s->pid && std::wstring(name) == s->cls) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::uint64_t as_u64(HWND w) { return reinterpret_cast<std::uintptr_t>(w); }

void run_geometry_and_property_checks(DWORD target_pid, const zorvane::Instance& terminal) {
  platform::WinApi& api = platform::api();
  HWND list = top_level_of(target_pid, L"TOrderListRoteamentoForm");
  HWND cover = top_level_of(target_pid, L"TForm");
  HWND grid = list != nullptr ? FindWindowExW(list, nullptr, L"TNelogicaGrid", nullptr) : nullptr;
  check(list != nullptr && cover != nullptr && grid != nullptr, "the stand-in's order list, grid and cover exist");
  if (grid == nullptr || cover == nullptr) return;

  platform::Rect rect;
  const platform::Bool got = api.get_window_rect(as_u64(grid), &rect);
  check(got != 0 && rect == platform::Rect{100, 140, 500, 440}, "GetWindowRect gives another process's grid on screen",
        std::to_string(rect.left) + "," + std::to_string(rect.top) + "," + std::to_string(rect.right) + "," +
            std::to_string(rect.bottom));
  check(api.get_window_rect(closed_window(), &rect) == 0, "GetWindowRect of a closed window fails");

  const platform::Hwnd uncovered = api.window_from_point({170, 174});
  check(uncovered == as_u64(grid), "WindowFromPoint finds the grid where it is uncovered",
        std::to_string(uncovered) + " vs " + std::to_string(as_u64(grid)));
  const platform::Hwnd covered = api.window_from_point({370, 174});
  check(covered == as_u64(cover), "WindowFromPoint finds the covering window over the grid",
        std::to_string(covered) + " vs " + std::to_string(as_u64(cover)));

  HWND chart = FindWindowExW(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(terminal.hwnd)), nullptr,
                             L"TKoTMDIForm", nullptr);
  check(chart != nullptr, "the stand-in's chart window exists");
  if (chart == nullptr) return;
  std::vector<std::pair<std::wstring, std::uint64_t>> named;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> atoms;
  api.enum_props_ex_w(as_u64(chart), [&](platform::Hwnd, std::uint64_t name, platform::Handle data) {
    if (name > 0xFFFF) {
      named.emplace_back(reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(name)), data);
    } else {
      atoms.emplace_back(name, data);
    }
    return 1;
  });
  wchar_t expected_name[32];
  std::swprintf(expected_name, 32, L"Delphi%08X", static_cast<unsigned>(target_pid));
  const bool has_object = std::any_of(named.begin(), named.end(), [&](const auto& p) {
    return p.first == expected_name && p.second >= 0x10000;
  });
  std::string names;
  for (const auto& [name, data] : named) names += std::string(name.begin(), name.end()) + "=" + std::to_string(data) + " ";
  check(has_object, "EnumPropsExW passes another process's string property with its data", names);
  // Windows passes an integer atom as the atom; Wine as its "#66" text.
  // Either way its name cannot begin with "Delphi".
  const auto as_atom = std::count(atoms.begin(), atoms.end(), std::pair<std::uint64_t, std::uint64_t>{0x42, 7});
  const auto as_text = std::count(named.begin(), named.end(), std::pair<std::wstring, std::uint64_t>{L"#66", 7});
  check(as_atom + as_text == 1, "EnumPropsExW passes an atom property once, with its data",
        as_atom == 1 ? "as the atom" : "as its text");

  std::string cls;
  const std::string inspected = error_of([&] { cls = zorvane::vcl::inspect_form_class(terminal); });
  check(inspected == "(no error)" && cls == "TKoTMDIForm",
        "inspect_form_class reads the chart object's class across processes", inspected + " " + cls);
}

void run_checks(DWORD target_pid) {
  using zorvane::Instance;
  const auto instances = zorvane::discover();
  const auto count = std::count_if(instances.begin(), instances.end(), [&](const Instance& i) { return i.pid == target_pid; });
  check(count == 1, "discover lists the stand-in terminal once", std::to_string(count) + " found");
  if (count != 1) return;
  const Instance terminal = *std::find_if(instances.begin(), instances.end(), [&](const Instance& i) { return i.pid == target_pid; });
  check(terminal.title == "ProfitPro - Conta Wine", "discover keeps the window with the terminal title", terminal.title);
  check(terminal.executable.ends_with("\\profitpro.exe"), "discover reports the image path", terminal.executable);
  check(terminal.started != 0, "discover reads the process creation time");
  check(terminal.runtime_key() == std::to_string(terminal.pid) + ":" + std::to_string(terminal.started) + ":" +
                                      std::to_string(terminal.hwnd),
        "runtime key joins pid, creation time and window");

  Instance closed = terminal;
  closed.hwnd = closed_window();
  Instance other_pid = terminal;
  other_pid.pid = GetCurrentProcessId();
  Instance restarted = terminal;
  restarted.started += 1;
  struct Refusal {
    const char* name;
    Instance instance;
    std::string show_message;
    std::string probe_message;
  };
  const Refusal refusals[] = {
      {"closed window", closed, "RuntimeError: A janela foi fechada. Atualize a detecção.",
       "RuntimeError: Janela fechada; atualize a detecção"},
      {"window of another process", other_pid,
       "RuntimeError: A janela agora pertence a outro processo. Atualize a detecção.",
       "RuntimeError: O identificador da janela foi reutilizado"},
      {"restarted terminal", restarted, "RuntimeError: O Profit reiniciou. Atualize a detecção.",
       "RuntimeError: O Profit reiniciou; atualize a detecção"},
  };
  for (const Refusal& r : refusals) {
    const std::string shown = error_of([&] { zorvane::show_instance(r.instance); });
    check(shown == r.show_message, std::string("show_instance refuses a ") + r.name, shown);
    const std::string listed = error_of([&] { zorvane::enumerate_controls(r.instance); });
    check(listed == r.probe_message, std::string("enumerate_controls refuses a ") + r.name, listed);
    const std::string probed = error_of([&] { zorvane::probe_communication(r.instance); });
    check(probed == r.probe_message, std::string("probe_communication refuses a ") + r.name, probed);
  }

  const auto controls = zorvane::enumerate_controls(terminal);
  const auto find = [&](const std::string& cls) {
    return std::find_if(controls.begin(), controls.end(), [&](const zorvane::Control& c) { return c.class_name == cls; });
  };
  const auto panel = find("TChartTradingPanel");
  const auto button = find("Button");
  const auto hidden = find("Static");
  check(controls.size() == 4, "enumerate_controls lists the four child controls", std::to_string(controls.size()));
  check(panel != controls.end() && panel->text == "Boleta" && panel->control_id == 101 && panel->visible &&
            panel->parent == terminal.hwnd,
        "the ticket panel is listed with its text, id, parent and visibility");
  check(button != controls.end() && panel != controls.end() && button->parent == panel->hwnd &&
            button->text == "Comprar" && button->control_id == 102,
        "a nested button is listed under its panel");
  check(hidden != controls.end() && !hidden->visible && hidden->text == "Oculto",
        "a hidden child is listed as not visible");

  double ms = -1;
  const std::string probe_error = error_of([&] { ms = zorvane::probe_communication(terminal); });
  check(probe_error == "(no error)" && ms >= 0 && ms < 500, "probe_communication measures the answer",
        probe_error + " " + std::to_string(ms) + " ms");

  run_geometry_and_property_checks(target_pid, terminal);

  const std::string shown = error_of([&] { zorvane::show_instance(terminal); });
  check(shown == "(no error)" ||
            shown == "RuntimeError: O Windows não trouxe a janela à frente. Selecione-a pela barra de tarefas.",
        "show_instance brings the terminal to the front or says Windows refused", shown);

  const std::string not_menu = error_of([&] { zorvane::execute_exact_menu_action(terminal.hwnd, "Cancelar Ordem"); });
  check(not_menu == "AccessibleActionUnavailable: Janela não é o menu de ordem esperado",
        "the menu action refuses a window of another class", not_menu);
  const std::string gone = error_of([&] { zorvane::execute_exact_menu_action(closed_window(), "Cancelar Ordem"); });
  check(gone == "AccessibleActionUnavailable: Menu de ordem já foi fechado", "the menu action refuses a closed menu",
        gone);

  HWND popup = nullptr;
  EnumWindows(
      [](HWND w, LPARAM out) -> BOOL {
        wchar_t cls[80] = {};
        GetClassNameW(w, cls, 80);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (std::wstring(cls) == L"TTBXPopupWindow") *reinterpret_cast<HWND*>(out) = w;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&popup));
  // The stand-in's menu window exposes no items: the walk runs through
  // oleacc and finds nothing, so nothing is invoked.
  const std::string none = error_of([&] {
    zorvane::execute_exact_menu_action(reinterpret_cast<std::uintptr_t>(popup), "Cancelar Ordem");
  });
  check(none == "AccessibleActionUnavailable: Item 'Cancelar Ordem' não foi identificado uma única vez no menu (0)",
        "a menu without the item is walked through oleacc and refused before any action", none);
  if (under_wine()) {
    skip("menu item default action through accessibility", "Wine does not implement accessibility default actions");
  } else {
    skip("menu item default action through accessibility",
         "the stand-in has no accessible menu items; covered on the simulated desktop");
  }
}

}  // namespace

int main() {
  SetConsoleOutputCP(CP_UTF8);
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  const std::wstring event_name = L"VeltranoWineCheckReady" + std::to_wstring(GetCurrentProcessId());
  platform::win32::UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
  std::wstring command_line = L"profitpro.exe " + event_name;
  const std::wstring target = beside_this_program(L"profitpro.exe");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!ready || !CreateProcessW(target.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &info)) {
    check(false, "start the stand-in terminal", "error " + std::to_string(GetLastError()));
  } else {
    platform::win32::UniqueHandle process(info.hProcess);
    platform::win32::UniqueHandle thread(info.hThread);
    HANDLE waits[2] = {ready.get(), process.get()};
    // Generous: the first start of a fresh Wine prefix is slow.
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 120000);
    if (woke != WAIT_OBJECT_0) {
      check(false, "the stand-in terminal comes up", "wait result " + std::to_string(woke));
    } else {
      try {
        run_checks(info.dwProcessId);
      } catch (const std::exception& e) {
        check(false, "checks ran to the end", e.what());
      }
      PostThreadMessageW(info.dwThreadId, WM_QUIT, 0, 0);
      if (WaitForSingleObject(process.get(), 10000) != WAIT_OBJECT_0) TerminateProcess(process.get(), 1);
    }
  }
  std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  return failed == 0 && passed > 0 ? 0 : 1;
}
