// A small stand-in for a terminal: a main window with a terminal's title,
// child controls of known classes, a window property, a second top-level
// window with a generic title and a pop-up window of the menu class. It
// signals the event named on its command line once everything exists.

#include <windows.h>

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

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR command_line, int) {
  register_class(L"TApplicationMainForm");
  register_class(L"TChartTradingPanel");
  register_class(L"TTBXPopupWindow");
  register_class(L"TForm");

  HWND main = CreateWindowExW(0, L"TApplicationMainForm", L"ProfitPro - Conta Wine", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                              0, 0, 800, 600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  HWND panel = make(L"TChartTradingPanel", L"Boleta", WS_CHILD | WS_VISIBLE, main, 101);
  make(L"Button", L"Comprar", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, panel, 102);
  make(L"Static", L"Oculto", WS_CHILD, main, 103);
  SetPropW(main, L"Delphi00400000", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(0x12345678)));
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
