#pragma once
// The Windows values the ticket automation sends, under their Windows names.
// Never included next to <windows.h>, which defines the same names as macros.

#include <cstdint>

namespace zorvane::adapter::detail {

inline constexpr std::uint32_t PROCESS_VM_RW = 4152;  // 0x1038: query limited, VM operation, read, write
inline constexpr std::uint32_t WM_SETTEXT = 12;
inline constexpr std::uint32_t WM_KEYDOWN = 256;
inline constexpr std::uint32_t WM_KEYUP = 257;
inline constexpr std::uint64_t VK_UP = 38;
inline constexpr std::uint32_t SMTO_ABORTIFHUNG = 2;
inline constexpr std::uint32_t WM_LBUTTONDOWN = 513;
inline constexpr std::uint32_t WM_LBUTTONUP = 514;
inline constexpr std::uint32_t WM_RBUTTONDOWN = 516;
inline constexpr std::uint32_t WM_RBUTTONUP = 517;
inline constexpr std::uint32_t WM_PAINT = 15;

inline constexpr std::int64_t DPI_AWARENESS_CONTEXT_UNAWARE = -1;
inline constexpr std::int32_t SW_RESTORE = 9;
inline constexpr std::int32_t SW_MINIMIZE = 6;

}  // namespace zorvane::adapter::detail
