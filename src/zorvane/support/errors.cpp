#include "zorvane/support/errors.hpp"

namespace zorvane {

const char* kind_name_of(const std::exception& error) noexcept {
  if (const auto* ours = dynamic_cast<const Error*>(&error)) return ours->kind_name();
  return "Exception";
}

}  // namespace zorvane
