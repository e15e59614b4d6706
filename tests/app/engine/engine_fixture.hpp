#pragma once
// Engine tests on a simulated desktop: terminals made by name, a test host
// whose links file lies in a scratch folder, and cards made by name.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/engine_desktop.hpp"
#include "app/engine/sync_pass.hpp"
#include "test_support/files.hpp"
#include "zorvane/order_links.hpp"

namespace app::engine::testing {

// "Kind: message" of what the call raises, or "(no error)".
inline std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const zorvane::Error& e) {
    return std::string(e.kind_name()) + ": " + e.what();
  }
  return "(no error)";
}

class EngineTest : public ::testing::Test {
 public:
  EngineTest() { host._link_path = scratch / "order_links.json"; }
  void TearDown() override {
    EXPECT_EQ(sim.desktop.open_handles(), 0) << "a process handle was left open";
    EXPECT_EQ(sim.desktop.bad_closes(), 0);
  }

  // The master's card, MASTER in the family; then one SLAVE card per
  // (name, multiplier) following it by its alias.
  void route(const std::string& master, const std::vector<std::pair<std::string, std::string>>& slaves,
             const std::string& family = "WIN") {
    const std::size_t f = family_index(family);
    RouteCard& m = card_of(master);
    m.families[f].role = "MASTER";
    for (const auto& [name, multiplier] : slaves) card_of(name).families[f] = RouteCard::Family{"SLAVE", multiplier, master};
  }
  RouteCard& card_of(const std::string& name) {
    for (RouteCard& c : host.cards) {
      if (c.alias == name) return c;
    }
    host.cards.push_back(card(sim.instance(name), name));
    return host.cards.back();
  }

  std::vector<std::string> pass() { return _sync_once(host); }
  std::string pass_error() {
    return error_of([this] { _sync_once(host); });
  }

  // Button presses that fired in a terminal.
  int fired(const std::string& name) {
    int n = 0;
    for (const auto& c : sim[name].clicks()) n += !c.button.empty();
    return n;
  }
  // Open orders of a terminal, as its memory shows them.
  std::vector<zorvane::vcl::OrderSnapshot> open_orders(const std::string& name) {
    std::vector<zorvane::vcl::OrderSnapshot> open;
    for (auto& o : sim.read_orders(name)) {
      if (o.is_open()) open.push_back(o);
    }
    return open;
  }
  std::vector<zorvane::OrderLink> saved_links() { return zorvane::load_order_links(host._link_path); }
  double seconds() const { return std::chrono::duration<double>(sim.desktop.now()).count(); }

  test_support::ScratchFolder scratch;
  ScenarioDesktop sim;
  TestHost host;
};

}  // namespace app::engine::testing
