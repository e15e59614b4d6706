// A small stand-in for a terminal: a main window with a terminal's title,
// child controls of known classes, a chart window whose "Delphi" property
// names an object of class TKoTMDIForm in this process's memory, a second
// top-level window with a generic title, a pop-up window of the menu class,
// and an order list window with a grid partly covered by another window. It
// signals the event named on its command line once everything exists.
//
// For the ticket automation it also has a numeric field laid out as the
// terminal's spin (value, increment, text reference to a length-prefixed
// UTF-16 string) that steps on the Up-arrow key, and a button panel that
// shows the left clicks posted to it as its window text. The main window's
// properties "VeltranoSpin" (the field's address) and "VeltranoTextRef"
// (offset of its text reference) tell the check where it lies.
//
// For the order modification: a second pop-up menu window ("Menu de
// teste") that shows the clicks and keys it gets as its window text and
// hides once an item is released, as a menu closes when one is chosen; a
// hidden third one ("Menu surdo") that takes no click and shows the keys it
// gets; a
// canvas in the order list window that counts its paints in its text, and
// a confirmation dialog with decoys around its OK button, which shows
// "confirmado" once OK is pressed.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/win32/owners.hpp"

namespace {

// The terminal's spin as the automation sees it: m_dValue at +0,
// m_dIncrement at +8, m_strText at +16.
struct Spin {
  double value;
  double increment;
  const wchar_t* text;
};
// A UnicodeString: its unit count in the 4 bytes before the characters.
struct SpinText {
  std::int32_t padding;
  std::int32_t length;
  wchar_t units[64];
};

SpinText spin_text{0, 1, L"0"};
Spin spin{0.0, 0.5, spin_text.units};
std::wstring clicks;

void show_spin_value() {
  // Brazilian form with two decimals, as the terminal shows a WDO price.
  wchar_t plain[64];
  std::swprintf(plain, 64, L"%.2f", spin.value);
  std::wstring digits(plain);
  const auto point = digits.find(L'.');
  std::wstring whole = digits.substr(0, point);
  std::wstring grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i != 0 && (whole.size() - i) % 3 == 0) grouped.push_back(L'.');
    grouped.push_back(whole[i]);
  }
  grouped += L"," + digits.substr(point + 1);
  std::wcsncpy(spin_text.units, grouped.c_str(), 63);
  spin_text.length = static_cast<std::int32_t>(grouped.size());
}

LRESULT CALLBACK spin_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_KEYDOWN && wparam == VK_UP) {
    spin.value += spin.increment;
    show_spin_value();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK panel_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) {
    const int x = static_cast<short>(LOWORD(lparam));
    const int y = static_cast<short>(HIWORD(lparam));
    clicks += (message == WM_LBUTTONDOWN ? L"down " : L"up ") + std::to_wstring(wparam) + L" " +
              std::to_wstring(x) + L"," + std::to_wstring(y) + L";";
    SetWindowTextW(hwnd, clicks.c_str());
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The recording menu: clicks as the panel shows them, and keys.
std::wstring menu_events;
LRESULT CALLBACK menu_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) {
    menu_events += (message == WM_LBUTTONDOWN ? L"down " : L"up ") + std::to_wstring(wparam) + L" " +
                   std::to_wstring(static_cast<short>(LOWORD(lparam))) + L"," +
                   std::to_wstring(static_cast<short>(HIWORD(lparam))) + L";";
    SetWindowTextW(hwnd, menu_events.c_str());
    if (message == WM_LBUTTONUP) ShowWindow(hwnd, SW_HIDE);
    return 0;
  }
  if (message == WM_KEYDOWN || message == WM_KEYUP) {
    menu_events += (message == WM_KEYDOWN ? L"keydown " : L"keyup ") + std::to_wstring(wparam) + L";";
    SetWindowTextW(hwnd, menu_events.c_str());
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The menu whose clicks never arrive (input Windows dropped): keys only.
std::wstring deaf_events;
LRESULT CALLBACK deaf_menu_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) return 0;
  if (message == WM_KEYDOWN || message == WM_KEYUP) {
    deaf_events += (message == WM_KEYDOWN ? L"keydown " : L"keyup ") + std::to_wstring(wparam) + L";";
    SetWindowTextW(hwnd, deaf_events.c_str());
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

int paints = 0;
LRESULT CALLBACK canvas_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
    ++paints;
    SetWindowTextW(hwnd, std::to_wstring(paints).c_str());
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK dialog_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND && HIWORD(wparam) == BN_CLICKED && LOWORD(wparam) == IDOK) {
    SetWindowTextW(hwnd, L"confirmado");
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND make(const wchar_t* cls, const wchar_t* text, DWORD style, HWND parent, int id) {
  return CreateWindowExW(0, cls, text, style, 10, 10, 200, 100, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

void register_class(const wchar_t* name, WNDPROC proc = window_proc) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  RegisterClassW(&wc);
}

// A Delphi object as the reader sees it: its first word is the VMT address,
// and the VMT's class name slot (-136) points at a ShortString with at least
// 96 readable bytes.
alignas(16) unsigned char class_name_text[96] = {11, 'T', 'K', 'o', 'T', 'M', 'D', 'I', 'F', 'o', 'r', 'm'};
alignas(16) std::uint64_t vmt_block[32];
alignas(16) std::uint64_t chart_object[8];
constexpr int VMT_INDEX = 24;  // the VMT address is &vmt_block[24]

std::uintptr_t make_chart_object() {
  vmt_block[VMT_INDEX - 136 / 8] = reinterpret_cast<std::uintptr_t>(class_name_text);
  chart_object[0] = reinterpret_cast<std::uintptr_t>(&vmt_block[VMT_INDEX]);
  return reinterpret_cast<std::uintptr_t>(chart_object);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR command_line, int) {
  register_class(L"TApplicationMainForm");
  register_class(L"TChartTradingPanel");
  register_class(L"TTBXPopupWindow");
  register_class(L"TForm");
  register_class(L"TKoTMDIForm");
  register_class(L"TOrderListRoteamentoForm");
  register_class(L"TNelogicaGrid");
  register_class(L"TNelogicaSpin", spin_proc);
  register_class(L"TPanel", panel_proc);
  register_class(L"TGraphicCanvas", canvas_proc);
  register_class(L"TConfirmationRoteamentoForm", dialog_proc);

  HWND main = CreateWindowExW(0, L"TApplicationMainForm", L"ProfitPro - Conta Wine", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                              0, 0, 800, 600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  HWND panel = make(L"TChartTradingPanel", L"Boleta", WS_CHILD | WS_VISIBLE, main, 101);
  make(L"Button", L"Comprar", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, panel, 102);
  make(L"Static", L"Oculto", WS_CHILD, main, 103);
  SetPropW(main, L"Delphi00400000", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(0x12345678)));
  HWND chart = make(L"TKoTMDIForm", L"WINZ25", WS_CHILD | WS_VISIBLE, main, 104);
  wchar_t object_property[32];
  std::swprintf(object_property, 32, L"Delphi%08X", static_cast<unsigned>(GetCurrentProcessId()));
  SetPropW(chart, object_property, reinterpret_cast<HANDLE>(make_chart_object()));
  SetPropW(chart, MAKEINTATOM(0x42), reinterpret_cast<HANDLE>(static_cast<INT_PTR>(7)));
  // Order list at (100, 100) on the screen, its grid 40 pixels down, and a
  // window over the right part of it. Both stay above the main window.
  HWND list = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, L"TOrderListRoteamentoForm", L"Lista de Ordens",
                              WS_POPUP | WS_VISIBLE, 100, 100, 400, 340, main, nullptr, GetModuleHandleW(nullptr),
                              nullptr);
  CreateWindowExW(0, L"TNelogicaGrid", L"", WS_CHILD | WS_VISIBLE, 0, 40, 400, 300, list, nullptr,
                  GetModuleHandleW(nullptr), nullptr);
  CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, L"TForm", L"Cobertura", WS_POPUP | WS_VISIBLE, 300, 100, 300, 400,
                  main, nullptr, GetModuleHandleW(nullptr), nullptr);
  make(L"TNelogicaSpin", L"0", WS_CHILD | WS_VISIBLE, panel, 105);
  make(L"TPanel", L"", WS_CHILD | WS_VISIBLE, panel, 106);
  SetPropW(main, L"VeltranoSpin", reinterpret_cast<HANDLE>(&spin));
  SetPropW(main, L"VeltranoTextRef", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(offsetof(Spin, text))));
  CreateWindowExW(0, L"TForm", L"Form1", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                  GetModuleHandleW(nullptr), nullptr);
  CreateWindowExW(WS_EX_TOOLWINDOW, L"TTBXPopupWindow", L"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, main, nullptr,
                  GetModuleHandleW(nullptr), nullptr);
  HWND menu = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"TTBXPopupWindow", L"Menu de teste",
                              WS_POPUP | WS_VISIBLE, 20, 460, 220, 52, main, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(menu, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(menu_proc));
  HWND deaf = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"TTBXPopupWindow", L"Menu surdo", WS_POPUP, 20, 530,
                              220, 52, main, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(deaf, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(deaf_menu_proc));
  CreateWindowExW(0, L"TGraphicCanvas", L"0", WS_CHILD | WS_VISIBLE, 0, 0, 100, 40, list, nullptr,
                  GetModuleHandleW(nullptr), nullptr);
  HWND dialog = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, L"TConfirmationRoteamentoForm", L"Confirmação",
                                WS_POPUP | WS_VISIBLE, 600, 450, 300, 120, main, nullptr, GetModuleHandleW(nullptr),
                                nullptr);
  CreateWindowExW(0, L"Static", L"OK?", WS_CHILD | WS_VISIBLE, 10, 10, 200, 20, dialog, nullptr,
                  GetModuleHandleW(nullptr), nullptr);
  CreateWindowExW(0, L"Button", L"OK", WS_CHILD | WS_VISIBLE | WS_DISABLED, 10, 60, 80, 25, dialog, nullptr,
                  GetModuleHandleW(nullptr), nullptr);
  CreateWindowExW(0, L"Button", L"&OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 100, 60, 80, 25, dialog,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), GetModuleHandleW(nullptr), nullptr);

  const std::wstring event_name = command_line;
  platform::win32::UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name.c_str()));
  if (ready) SetEvent(ready.get());

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
