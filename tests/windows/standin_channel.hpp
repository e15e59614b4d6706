#pragma once
// The stand-in terminal's control channel (standin_terminal.cpp), as the
// Windows checks use it: one command sent as WM_COPYDATA to its main
// window, its answer the message's result.

#include <windows.h>

#include <string>

inline long long standin_command(HWND window, const std::string& command) {
  COPYDATASTRUCT data{};
  data.cbData = static_cast<DWORD>(command.size());
  data.lpData = const_cast<char*>(command.data());
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &answer) ==
      0)
    return -1;
  return static_cast<long long>(answer);
}
