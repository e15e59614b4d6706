#include "zorvane/adapter/edit.hpp"

#include "zorvane/support/errors.hpp"

namespace zorvane::adapter {

OrderActionResult edit_limit_order_price(const Instance&, const vcl::OrderSnapshot&, double,
                                         std::optional<double>, EditOptions) {
  // Not built yet: nothing is sent, but the caller must not assume so.
  throw AccessibleActionUncertain("Edição de ordem ainda não disponível");
}

}  // namespace zorvane::adapter
