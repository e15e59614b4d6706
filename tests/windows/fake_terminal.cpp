// A small stand-in for a terminal: a main window with a terminal's title,
// child controls of known classes, a chart window whose "Delphi" property
// names an object of class TKoTMDIForm in this process's memory, a second
// top-level window with a generic title, a pop-up window of the menu class,
// and an order list window with a grid partly covered by another window. It
// signals the event named on its command line once everything exists.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/win32/owners.hpp"

namespace {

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

void register_class(const wchar_t* name) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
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
  CreateWindowExW(0, L"TForm", L"Form1", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                  GetModuleHandleW(nullptr), nullptr);
  CreateWindowExW(WS_EX_TOOLWINDOW, L"TTBXPopupWindow", L"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, main, nullptr,
                  GetModuleHandleW(nullptr), nullptr);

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
