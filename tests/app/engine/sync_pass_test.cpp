#include "app/engine/sync_pass.hpp"

#include <gtest/gtest.h>

#include "app/engine/engine_fixture.hpp"
#include "test_support/files.hpp"
#include "zorvane/order_links.hpp"

namespace app::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineDesktop;
using testing::open_order;
using testing::TestHost;

class SyncPassTest : public ::testing::Test {
 protected:
  SyncPassTest() { host._link_path = scratch / "order_links.json"; }

  void route(const std::string& master, const std::vector<std::pair<std::string, std::string>>& slaves) {
    auto m = testing::card(sim[master].instance(), master);
    m.families[0].role = "MASTER";
    host.cards.push_back(m);
    for (const auto& [name, multiplier] : slaves) {
      auto s = testing::card(sim[name].instance(), name);
      s.families[0] = RouteCard::Family{"SLAVE", multiplier, master};
      host.cards.push_back(s);
    }
  }

  test_support::ScratchFolder scratch;
  EngineDesktop sim;
  TestHost host;
};

TEST_F(SyncPassTest, Smoke) {
  sim.add_terminal("M", 100, {{u"WINZ25"}, {{u"WINZ25", 0}}, {}});
  sim.add_terminal("S1", 200);
  route("M", {{"S1", "1"}});
  sim.place("M", open_order(u"9001", 1, 2, 2, 127500.0));
  const auto actions = _sync_once(host);
  EXPECT_EQ(actions, (std::vector<std::string>{"S1 (WINZ25): BUY_LIMIT 2 @ 127500.0"}));
  EXPECT_EQ(zorvane::load_order_links(host._link_path).size(), 1u);
  EXPECT_TRUE(_sync_once(host).empty());
}

}  // namespace
}  // namespace app::engine
