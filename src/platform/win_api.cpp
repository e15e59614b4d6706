#include "platform/win_api.hpp"

#include <atomic>
#include <stdexcept>

namespace platform {

#ifdef _WIN32
namespace win32 {
WinApi& backend();  // win32/win32_api.cpp
}
#endif

namespace {
// Process-wide, since the core calls the seam from pool threads too.
std::atomic<WinApi*> installed{nullptr};
}  // namespace

WinApi& api() {
  if (WinApi* backend = installed.load(std::memory_order_acquire)) return *backend;
#ifdef _WIN32
  return win32::backend();
#else
  throw std::logic_error("no Windows backend is installed");
#endif
}

WinApi* api_if_any() {
  if (WinApi* backend = installed.load(std::memory_order_acquire)) return backend;
#ifdef _WIN32
  return &win32::backend();
#else
  return nullptr;
#endif
}

ScopedApi::ScopedApi(WinApi& backend) : previous_(installed.exchange(&backend, std::memory_order_acq_rel)) {}

ScopedApi::~ScopedApi() { installed.store(previous_, std::memory_order_release); }

void UniqueProcessHandle::reset() noexcept {
  if (handle_ == 0) return;
  const Handle h = release();
  try {
    api().close_handle(h);
  } catch (...) {
    // No backend means nothing could have opened the handle.
  }
}

}  // namespace platform
