#pragma once
// The cancellation tests' slave terminal, for edits: the same books (other
// open orders of the asset at the target's price), plus what an edit leaves
// behind: every order's prices, the terminal's editors, and the spins
// written in the order they took their keys.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorvane/adapter/cancel/cancel_fixture.hpp"
#include "zorvane/adapter/edit.hpp"

namespace zorvane::adapter::testing {

// A sell stop triggered at 128600 with its limit at 128550, beside the
// target's book.
inline OrderDef sell_stop(double stop_price, double price) {
  return OrderDef::stop(Side::sell, "WINZ25", 1, stop_price, price);
}

class EditTest : public CancelTest {
 public:
  OrderActionResult edit(const std::string& name, double price, std::optional<double> stop = std::nullopt,
                         EditOptions options = {}) {
    return edit_limit_order_price(instance(), snapshot(name), price, stop, options);
  }

  // Each named order's (price, stop price) as the terminal's book holds it.
  std::vector<std::pair<double, double>> prices(const std::vector<std::string>& names) {
    std::vector<std::pair<double, double>> out;
    for (const auto& n : names) out.emplace_back(slave->order(n).price, slave->order(n).stop_price);
    return out;
  }
  // Once anything sent late has landed: the named orders but `moved` hold
  // `before`'s prices and are open; `moved` holds `to`.
  void expect_only_moved(const std::vector<std::string>& names, const std::vector<std::pair<double, double>>& before,
                         const std::string& moved, std::pair<double, double> to) {
    desktop.advance(1s);
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(state(names[i]), OrderState::open);
      const auto now = prices({names[i]})[0];
      EXPECT_EQ(now, names[i] == moved ? to : before[i]);
    }
  }
  // Edits that reached the terminal's broker for the order.
  int edits_sent(const std::string& name) {
    const auto history = slave->order(name).history;
    return static_cast<int>(std::count_if(history.begin(), history.end(),
                                          [](const auto& e) { return e.what == "edit requested"; }));
  }
  // The spins of editors that took a key, in order.
  void log_spin_steps() {
    slave->after_step = [this](std::size_t, const std::string& spin) { steps.push_back(spin); };
  }
  std::vector<std::string> steps;
};

}  // namespace zorvane::adapter::testing
