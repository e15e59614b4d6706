#include "zorvane/support/data_folder.hpp"

#include <cstdlib>

namespace zorvane {
namespace {

std::filesystem::path home_folder() {
#ifdef _WIN32
  if (const wchar_t* profile = _wgetenv(L"USERPROFILE")) return profile;
  const wchar_t* drive = _wgetenv(L"HOMEDRIVE");
  const wchar_t* path = _wgetenv(L"HOMEPATH");
  if (drive && path) return std::filesystem::path(drive) / path;
  return {};
#else
  if (const char* home = std::getenv("HOME")) return home;
  return {};
#endif
}

}  // namespace

std::filesystem::path data_folder() {
#ifdef _WIN32
  const wchar_t* root = _wgetenv(L"LOCALAPPDATA");
#else
  const char* root = std::getenv("LOCALAPPDATA");
#endif
  const std::filesystem::path base = root ? std::filesystem::path(root) : home_folder();
  return base / "ZorvanePrototype";
}

}  // namespace zorvane
