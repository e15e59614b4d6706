/*
 * Checks how a copying pass carries a price change of a master order over to its copies in three
 * simulated slave terminals. The tests set up orders and links, edit the master through sim, let
 * simulated time run with settle, then call pass or pass_error. They judge the result by the
 * returned actions, the slaves' orders, the links in memory and on disk, and the menus opened. A
 * copy that stands where its link or an earlier edit of the engine put it is moved. One already at
 * the master's price only gets its link updated, and one at an unexplained price stays while the
 * pass reports an error.
 */
#include "app/engine/edits.hpp"

#include <gtest/gtest.h>

#include "app/engine/activation.hpp"
#include "app/engine/linked_copies.hpp"

namespace app::engine {
namespace {

using namespace std::chrono_literals;
using testing::LinkedCopiesTest;
using testing::master_order;
using testing::TerminalStart;
using platform::sim::OrderState;
constexpr auto BUY = platform::sim::Side::buy;
constexpr auto SELL = platform::sim::Side::sell;

class LinkedEditsTest : public LinkedCopiesTest {
 public:
  // A limit 9001 and a stop 9002 in the master, each with a standing
  // linked copy in every slave.
  void standing_limit_and_stop(TerminalStart master = {{"WINZ25"}, {{"WINZ25", 0}}}) {
    three_slaves({}, master);
    // The two trailing prices of a stop are its limit price and then its trigger: 9002 sells at
    // 127300 once 127400 is reached. A plain limit has only the first.
    sim.place("M", master_order("9001", BUY, 2, 127500.0));
    sim.place("M", master_order("9002", SELL, 2, 127300.0, 127400.0));
    for (const char* s : SLAVES) {
      link_standing("9001", s);
      link_standing("9002", s);
    }
  }
  // Sums the menus opened in all three slaves. Setup may already have opened some, so most tests
  // take the count before a pass and compare it afterwards; an unchanged count means that the pass
  // did not operate any slave's menus.
  int menus_opened() {
    int n = 0;
    for (const char* s : SLAVES) n += static_cast<int>(sim[s].menu_invocations().size());
    return n;
  }
};

TEST_F(LinkedEditsTest, AMovedLimitAndAMovedStopMoveEveryCopyAndTheirLinks) {
  const struct {
    const char* name;
    // Empty leaves the host's setting untouched, so the default is tested apart from an explicit
    // value.
    std::optional<bool> setting;
    bool minimized;
    const char* mode;
  } cases[] = {
      {"setting absent: visible", std::nullopt, false, "visible"},
      {"setting on, slaves minimised: background", true, true, "background"},
      {"setting on, slaves shown: visible", true, false, "visible"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the terminals and the host start afresh and the link file
    // gets its own folder. Otherwise links and settings of one case would reach the next.
    sim.start_over();
    host = testing::TestHost{};
    host._link_path = scratch / c.name / "order_links.json";
    three_slaves();
    if (c.setting) background_first(*c.setting);
    sim.place("M", master_order("9001", BUY, 2, 127500.0));
    sim.place("M", master_order("9002", SELL, 2, 127300.0, 127400.0));
    // This pass places the copies and links them: two master orders times three slaves give six
    // actions.
    ASSERT_EQ(pass().size(), 6u);
    // Minimised only after the copies are placed, so it is the edit that meets minimised windows.
    // Background mode needs both this and the setting; either one missing gives visible.
    if (c.minimized) minimize_slaves();

    sim["M"].edit("9001", 127450.0);
    sim["M"].edit("9002", 127250.0, 127350.0);
    // The master's edits must be accepted before the pass, because a change still pending in the
    // master is left to a later one.
    sim.settle(1s);
    std::vector<std::string> expected;
    // The actions come order by order, and slave by slave within each. For the stop the text names
    // the new trigger, 127350, not its limit price of 127250.
    for (const char* to : {"127450.0", "127350.0"}) {
      for (const char* s : SLAVES) expected.push_back(std::string(s) + " (WINZ25): ordem movida para " + to);
    }
    EXPECT_EQ(pass(), expected);

    const auto master = sim.read_orders("M");
    for (const char* s : SLAVES) {
      SCOPED_TRACE(s);
      const auto& limit = link_of("9001", s);
      const auto& stop = link_of("9002", s);
      EXPECT_EQ(limit.price, 127450.0);
      EXPECT_EQ(slave_order(s, limit)->price, 127450.0);
      EXPECT_EQ(std::make_pair(slave_order(s, stop)->price, slave_order(s, stop)->stop_price),
                std::make_pair(127250.0, 127350.0));
      EXPECT_EQ(std::make_pair(stop.price, stop.stop_price), std::make_pair(127250.0, 127350.0));
      // Besides the prices, a link takes over the event id of the master order, so it records
      // which state of that order was last followed.
      for (const auto& o : master) {
        if (o.order_id == "9001") {
          EXPECT_EQ(limit.last_event_id, o.last_event_id);
        } else if (o.order_id == "9002") {
          EXPECT_EQ(stop.last_event_id, o.last_event_id);
        }
      }
      // Still two open orders: the copies were edited in place, with no extra order left beside
      // them.
      EXPECT_EQ(open_orders(s).size(), 2u);
    }
    EXPECT_EQ(saved_links().size(), 6u);
    // The saved file must agree with memory link by link, matched on master pid, master order id
    // and slave pid.
    for (const auto& link : saved_links())
      EXPECT_EQ(link, host._order_links.at({link.master_pid, link.master_order_id, link.slave_pid}));
    const auto lines = log_lines("background_edit.log");
    ASSERT_EQ(lines.size(), 6u);
    for (const auto& line : lines)
      EXPECT_NE(line.find(std::string(": teste_ativo=") + (c.setting ? "True" : "False") + " modo=" + c.mode + " "),
                std::string::npos)
          << line;
    // The change is followed: the next pass only reads.
    const int menus = menus_opened();
    EXPECT_TRUE(pass().empty());
    EXPECT_EQ(menus_opened(), menus);
  }
}

// Covers two kinds of doubt. If the master order's links are incomplete or contradict it, no copy
// moves. If a single slave's order does not match its link, that copy alone stays and the others
// follow, though the pass still ends in an error. A "third" price is neither the link's nor the
// master's new one: with the link at 127500 and the master at 127450, a copy at 127000 cannot be
// explained.
TEST_F(LinkedEditsTest, ACopyThatIsNotExactlyItsLinkIsLeftWhereItIsAndPauses) {
  using Change = std::function<void(LinkedEditsTest&)>;
  const struct {
    const char* name;
    Change change;  // before the master moves 9001 to 127450 (9002 to 127250 / 127350 when `stop`)
    bool stop;
    std::string error;
    // The slaves whose copy stays where it was; none: the doubt is the
    // master order's and no copy moves.
    std::vector<std::string> left;
  } cases[] = {
      {"a copy in doubt has no link",
       [](LinkedEditsTest& t) {
         // Pid 300 is S2. Its key goes from the links to the unconfirmed orders, so a copy may
         // exist that no link can locate. The doubt is about S2 alone, yet it holds back all three
         // copies.
         t.host._order_links.erase(OrderLinkKey{100, "9001", 300});
         t.host._unconfirmed_order_keys.insert(OrderLinkKey{100, "9001", 300});
       },
       false, "RuntimeError: Ordem 9001 mudou sem vínculo completo (sem vínculo: S2); cópia pausada", {}},
      {"a link names another master order",
       [](LinkedEditsTest& t) { t.host._order_links.at({100, "9001", 400}).side = 2; }, false,
       "RuntimeError: Identidade da ordem master diverge do vínculo salvo", {}},
      {"the slave order was cancelled", [](LinkedEditsTest& t) { t.sim["S2"].cancel("copy 9001"); }, false,
       "RuntimeError: Ordem vinculada de S2 não está aberta", {"S2"}},
      {"no slave order carries the link's ids",
       [](LinkedEditsTest& t) { t.host._order_links.at({100, "9001", 300}).slave_profit_id += 1000; }, false,
       "RuntimeError: Ordem vinculada de S2 não está aberta", {"S2"}},
      {"the slave order is another quantity than sent",
       [](LinkedEditsTest& t) { t.host._order_links.at({100, "9001", 400}).quantity += 1; }, false,
       "RuntimeError: Termos da ordem vinculada de S3 mudaram", {"S3"}},
      {"the slave order stands at a third price", [](LinkedEditsTest& t) { t.sim["S1"].edit("copy 9001", 127000.0); },
       false, "RuntimeError: Preço da ordem de S1 diverge do vínculo", {"S1"}},
      {"the slave stop stands at a third trigger",
       [](LinkedEditsTest& t) { t.sim["S1"].edit("copy 9002", 127300.0, 127390.0); }, true,
       "RuntimeError: Preço Stop da ordem de S1 diverge do vínculo", {"S1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.start_over();
    host = testing::TestHost{};
    host._link_path = scratch / c.name / "order_links.json";
    standing_limit_and_stop();
    c.change(*this);
    // Lets a cancel or edit made in a slave take effect before the master moves.
    sim.settle(1s);
    const std::string moved = c.stop ? "9002" : "9001";
    if (c.stop)
      sim["M"].edit("9002", 127250.0, 127350.0);
    else
      sim["M"].edit("9001", 127450.0);
    sim.settle(1s);
    // Taken after the case's change, so the comparisons below include the altered link and show
    // only what the pass itself did.
    const auto links = host._order_links;
    const int menus = menus_opened();
    EXPECT_EQ(pass_error(), c.error);
    if (c.left.empty()) {
      EXPECT_EQ(menus_opened(), menus) << "no slave order was touched";
      EXPECT_EQ(host._order_links, links);
      // The setup keeps its links in memory only, so a missing file shows that the pass saved
      // nothing.
      EXPECT_FALSE(std::filesystem::exists(host._link_path));
      continue;
    }
    // One slave's doubt is its own: the other copies follow the master.
    for (const char* s : SLAVES) {
      SCOPED_TRACE(s);
      const bool left = std::find(c.left.begin(), c.left.end(), s) != c.left.end();
      const OrderLinkKey key{100, moved, static_cast<std::int64_t>(sim[s].pid())};
      const auto& link = host._order_links.at(key);
      if (left) {
        EXPECT_EQ(link, links.at(key));
        continue;
      }
      EXPECT_EQ(link.price, c.stop ? 127250.0 : 127450.0);
      EXPECT_EQ(slave_order(s, link)->price, c.stop ? 127250.0 : 127450.0);
    }
  }
}

TEST_F(LinkedEditsTest, ACopyThatHasTradedPartFollowsTheMasterWithWhatItHasLeft) {
  standing_limit_and_stop();
  // S3's copy is for 4 contracts, twice the master's 2. After 1 trades, 3 are left, and the edit
  // must keep both numbers while changing the price.
  sim["S3"].partial_fill("copy 9001", 1);
  sim.settle(1s);
  sim["M"].edit("9001", 127450.0);
  sim.settle(1s);
  const auto actions = pass();
  EXPECT_NE(std::find(actions.begin(), actions.end(), "S3 (WINZ25): ordem movida para 127450.0"), actions.end());
  const auto copy = slave_order("S3", link_of("9001", "S3"));
  ASSERT_TRUE(copy);
  EXPECT_EQ(std::make_tuple(copy->price, copy->leaves_quantity, copy->quantity), std::make_tuple(127450.0, 3, 4));
}

TEST_F(LinkedEditsTest, ACopyWhoseShareOfWhatIsLeftIsNoneStillFollowsTheMaster) {
  standing_limit_and_stop();
  // 9001 (2 left) trades 1: S2's share of the rest at 0,5 is 0, but its
  // copy of 1 still works for the fill's grace.
  sim["M"].partial_fill("9001", 1);
  sim.settle(1s);
  // This pass sees the master's fill before any price change and must neither fail nor drop S2's
  // copy, which the next pass has to move.
  EXPECT_EQ(pass_error(), "(no error)");
  sim["M"].edit("9001", 127450.0);
  sim.settle(1s);
  const auto actions = pass();
  EXPECT_NE(std::find(actions.begin(), actions.end(), "S2 (WINZ25): ordem movida para 127450.0"), actions.end());
  EXPECT_EQ(slave_order("S2", link_of("9001", "S2"))->price, 127450.0);
}

TEST_F(LinkedEditsTest, AnEditTheTerminalAcceptsAfterTheEngineGaveUpIsFollowedWhenTheMasterMovesAgain) {
  TerminalStart slow_edits;
  slow_edits.timing.edit_delay = 4s;  // past the wait for the edit's confirmation
  // Only S1 is given the slow start; the other two slaves confirm their edits normally.
  three_slaves({slow_edits});
  sim.place("M", master_order("9001", BUY, 2, 127500.0));
  ASSERT_EQ(pass().size(), 3u);
  sim["M"].edit("9001", 127450.0);
  sim.settle(1s);
  EXPECT_NE(pass_error().find("Editar S1 PID 200"), std::string::npos);
  EXPECT_EQ(link_of("9001", "S1").price, 127500.0) << "not confirmed, not linked at the new price";
  sim.settle(5s);  // the terminal accepts it now
  // S1's copy is now at 127450 while its link still says 127500 and the master is about to go to
  // 127400. That looks like a third price, but the engine asked for it itself, so the copy must be
  // moved and not paused.
  ASSERT_EQ(slave_order("S1", link_of("9001", "S1"))->price, 127450.0);
  sim["S1"].options().timing.edit_delay = 100ms;
  sim["M"].edit("9001", 127400.0);
  sim.settle(1s);
  const auto actions = pass();
  EXPECT_NE(std::find(actions.begin(), actions.end(), "S1 (WINZ25): ordem movida para 127400.0"), actions.end());
  // Waits longer than the original delay to show that no late edit changes the price again.
  sim.settle(5s);
  EXPECT_EQ(slave_order("S1", link_of("9001", "S1"))->price, 127400.0);
}

// Here the copy ends up at neither the link's price (127500) nor the last one tried (127400), but
// at the one tried before it (127450). Remembering just the latest attempt would make it look like
// a stranger's change.
TEST_F(LinkedEditsTest, AnEditAcceptedLateAfterALaterEditWasTriedIsStillTheCopysOwn) {
  TerminalStart slow_edits;
  slow_edits.timing.edit_delay = 4s;
  three_slaves({slow_edits});
  sim.place("M", master_order("9001", BUY, 2, 127500.0));
  ASSERT_EQ(pass().size(), 3u);
  sim["M"].edit("9001", 127450.0);
  sim.settle(1s);
  EXPECT_NE(pass_error().find("Editar S1 PID 200"), std::string::npos);
  // The master moves again before the terminal takes the first edit; the
  // second try fails too.
  sim["S1"].options().timing.edit_delay = 30s;
  sim["M"].edit("9001", 127400.0);
  // Kept short so that the second try starts while the first edit, with its 4s delay, is still
  // pending.
  sim.settle(100ms);
  EXPECT_NE(pass_error().find("Editar S1 PID 200"), std::string::npos);
  sim.settle(5s);  // the first edit lands now
  ASSERT_EQ(slave_order("S1", link_of("9001", "S1"))->price, 127450.0);
  sim["S1"].options().timing.edit_delay = 100ms;
  sim["M"].edit("9001", 127350.0);
  sim.settle(1s);
  const auto actions = pass();
  EXPECT_NE(std::find(actions.begin(), actions.end(), "S1 (WINZ25): ordem movida para 127350.0"), actions.end())
      << "the copy stands where an edit of ours put it";
}

// A missing link is no doubt when the baseline has recorded that no slave holds a copy, unlike an
// unconfirmed copy, which pauses the order.
TEST_F(LinkedEditsTest, AMasterOrderNoSlaveHoldsACopyOfMovesWithoutAPause) {
  three_slaves();
  sim.place("M", master_order("9001", BUY, 2, 127500.0));
  sim.settle(1s);
  // Open before copying started: the baseline says no slave holds a copy.
  take_baseline(host, active_master_groups(host._collect_routes()));
  sim["M"].edit("9001", 127450.0);
  sim.settle(1s);
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(menus_opened(), 0);
}

TEST_F(LinkedEditsTest, WhatNeedsNoEditIsLeftAloneOrOnlyRelinked) {
  TerminalStart slow_master{{"WINZ25"}, {{"WINZ25", 0}}};
  // With 10s to accept an edit, the pass 1s later finds the master's change still pending.
  slow_master.timing.edit_delay = 10s;
  standing_limit_and_stop(slow_master);
  const int menus = menus_opened();

  // Still changing in the master: left to a later pass, whatever the links say.
  for (const char* s : SLAVES) host._order_links.at({100, "9001", sim[s].pid()}).price = 127000.0;
  sim["M"].edit("9001", 127450.0);
  sim.settle(1s);
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(menus_opened(), menus);

  // Accepted, and the slaves were moved already (by an earlier pass that
  // then failed): only the links follow, each saved at once.
  for (const char* s : SLAVES) sim[s].edit("copy 9001", 127450.0);
  // Covers the rest of the master's 10s delay. Master and copies now both stand at 127450 and only
  // the links, at 127000, are behind.
  sim.settle(10s);
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(menus_opened(), menus);
  for (const char* s : SLAVES) EXPECT_EQ(link_of("9001", s).price, 127450.0) << s;
  for (const auto& link : saved_links()) {
    if (link.master_order_id == "9001") {
      EXPECT_EQ(link.price, 127450.0);
    }
  }
  // No line in the edit log confirms that the links were updated without an edit being tried.
  EXPECT_TRUE(log_lines("background_edit.log").empty());
}

// The master is not edited here. Links and copies agree at 127000 but differ from its 127500, and
// that difference alone must trigger the move. S2 has no link, which is no error because its
// share, half of 1, comes to no contract.
TEST_F(LinkedEditsTest, ASlaveWithoutACopyTakesNoPartAndALinkThatDriftedIsFollowed) {
  three_slaves();
  // 1 at 0,5 is no contract for S2.
  sim.place("M", master_order("9001", BUY, 1, 127500.0));
  link_standing("9001", "S1");
  link_standing("9001", "S3");
  // After a restart the tracked copy agrees with the master, the links do
  // not: the slave orders are brought to the master's values.
  for (const char* s : {"S1", "S3"}) {
    auto& link = host._order_links.at({100, "9001", sim[s].pid()});
    link.price = 127000.0;
  }
  for (const char* s : {"S1", "S3"}) sim[s].edit("copy 9001", 127000.0);
  sim.settle(1s);
  EXPECT_EQ(pass(), (std::vector<std::string>{"S1 (WINZ25): ordem movida para 127500.0",
                                              "S3 (WINZ25): ordem movida para 127500.0"}));
  EXPECT_EQ(sim["S1"].order("copy 9001").price, 127500.0);
  EXPECT_EQ(sim["S3"].order("copy 9001").price, 127500.0);
  EXPECT_TRUE(sim["S2"].orders().empty());
}

}  // namespace
}  // namespace app::engine
