#include "app/engine/position_correction.hpp"

#include <gtest/gtest.h>

#include "app/engine/engine_fixture.hpp"

namespace app::engine {
namespace {

using namespace std::chrono_literals;
using platform::sim::Side;
using platform::sim::TerminalTiming;
using testing::master_order;
using testing::TerminalStart;

class PositionCorrectionTest : public testing::EngineTest {
 public:
  // The master with its WINZ25 net, then each slave (name, multiplier, net)
  // with its terminal's reactions.
  struct Slave {
    std::string name;
    std::string multiplier;
    std::int64_t net;
    TerminalTiming timing{};
  };
  void desk(std::int64_t master_net, const std::vector<Slave>& slaves) {
    sim.add_terminal("M", 100, {{"WINZ25"}, {{"WINZ25", master_net}}});
    std::vector<std::pair<std::string, std::string>> routed;
    for (std::size_t i = 0; i < slaves.size(); ++i) {
      sim.add_terminal(slaves[i].name, static_cast<platform::Pid>(200 + 100 * i),
                       {{"WINZ25"}, {{"WINZ25", slaves[i].net}}, slaves[i].timing});
      routed.emplace_back(slaves[i].name, slaves[i].multiplier);
    }
    route("M", routed);
  }

  std::int64_t net(const std::string& name) {
    return _family_net_quantity(zorvane::vcl::read_routing_snapshot(sim[name].pid()), "WIN");
  }
  // Passes every 0.3 s after each ended, for `time`, collecting actions; the
  // first error ends them.
  std::pair<std::vector<std::string>, std::string> passes_for(std::chrono::nanoseconds time) {
    std::vector<std::string> actions;
    const auto end = sim.desktop.now() + time;
    while (sim.desktop.now() < end) {
      std::string error = testing::error_of([&] {
        for (auto& a : pass()) actions.push_back(a);
      });
      if (error != "(no error)") return {actions, error};
      sim.settle(300ms);
    }
    return {actions, "(no error)"};
  }
};

struct CorrectionCase {
  const char* name;
  std::int64_t master;
  const char* multiplier;
  std::int64_t slave;
  std::vector<std::string> actions;
  std::int64_t after;
};

const CorrectionCase CORRECTIONS[] = {
    {"FlatMasterFlattensALongSlave", 0, "1", 2, {"S (WINZ25): ZERO"}, 0},
    {"LongThreeAtHalfBuysOne", 3, "0,5", 0, {"S (WINZ25): BUY_MARKET 1"}, 1},
    {"ShortThreeAtHalfSellsOne", -3, "0,5", 0, {"S (WINZ25): SELL_MARKET 1"}, -1},
    {"LongFourAtTwoFromLongTenSellsTwo", 4, "2", 10, {"S (WINZ25): SELL_MARKET 2"}, 8},
    {"AtTheTargetNothingIsPlanned", 4, "0,5", 2, {}, 2},
    {"LongOneAtHalfTruncatesToFlat", 1, "0,5", -1, {"S (WINZ25): ZERO"}, 0},
};

class CorrectionTable : public PositionCorrectionTest, public ::testing::WithParamInterface<CorrectionCase> {};

TEST_P(CorrectionTable, TheSlaveNetEndsAtTheMasterNetTimesItsMultiplier) {
  const CorrectionCase& c = GetParam();
  desk(c.master, {{"S", c.multiplier, c.slave}});
  EXPECT_EQ(pass(), c.actions);
  EXPECT_EQ(host._last_sent_at.contains({200, "WINZ25"}), !c.actions.empty());
  sim.settle(1s);
  EXPECT_EQ(net("S"), c.after);
  EXPECT_TRUE(pass().empty()) << "shown, so nothing more";
}

INSTANTIATE_TEST_SUITE_P(Cases, CorrectionTable, ::testing::ValuesIn(CORRECTIONS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PositionCorrectionTest, AMarketMoveOfTheMasterBringsEverySlaveToItsShare) {
  desk(0, {{"S1", "1", 0}, {"S2", "0,5", 1}, {"S3", "2", -3}});
  EXPECT_EQ(pass(), (std::vector<std::string>{"S2 (WINZ25): ZERO", "S3 (WINZ25): ZERO"}));
  sim.settle(1s);
  sim["M"].set_net("WINZ25", 3);
  EXPECT_EQ(pass(), (std::vector<std::string>{"S1 (WINZ25): BUY_MARKET 3", "S2 (WINZ25): BUY_MARKET 1",
                                              "S3 (WINZ25): BUY_MARKET 6"}));
  sim.settle(1s);
  EXPECT_EQ(std::make_tuple(net("S1"), net("S2"), net("S3")), std::make_tuple(3, 1, 6));
  sim["M"].set_net("WINZ25", 0);
  EXPECT_EQ(pass(), (std::vector<std::string>{"S1 (WINZ25): ZERO", "S2 (WINZ25): ZERO", "S3 (WINZ25): ZERO"}));
  sim.settle(1s);
  EXPECT_EQ(std::make_tuple(net("S1"), net("S2"), net("S3")), std::make_tuple(0, 0, 0));
}

TEST_F(PositionCorrectionTest, ACorrectionWaitsAtLeastPointEightSecondsAfterTheLastOne) {
  desk(1, {{"S", "1", 0}});
  const double first = seconds();
  EXPECT_EQ(pass(), (std::vector<std::string>{"S (WINZ25): BUY_MARKET 1"}));
  sim.settle(200ms);
  ASSERT_EQ(net("S"), 1) << "shown";
  sim["M"].set_net("WINZ25", 2);
  std::vector<std::string> all;
  while (seconds() < first + 0.79) {
    for (auto& a : pass()) all.push_back(a);
    sim.settle(100ms);
  }
  EXPECT_TRUE(all.empty());
  while (seconds() < first + 0.8) sim.settle(10ms);
  EXPECT_EQ(pass(), (std::vector<std::string>{"S (WINZ25): BUY_MARKET 1"}));
}

TEST_F(PositionCorrectionTest, AnotherContractOfTheMasterIsDueAtOnce) {
  desk(1, {{"S", "1", 0}});
  EXPECT_EQ(pass(), (std::vector<std::string>{"S (WINZ25): BUY_MARKET 1"}));
  sim.settle(200ms);
  // The master rolls to WINF26 at once: long 2 there, flat in WINZ25.
  sim["M"].set_net("WINZ25", 0);
  sim["M"].set_net("WINF26", 2);
  EXPECT_EQ(pass(), (std::vector<std::string>{"S (WINF26): BUY_MARKET 1"}));
}

TEST_F(PositionCorrectionTest, ASlaveThatCannotBeReadStaysOutWhileTheOthersAreCorrected) {
  desk(2, {{"S1", "1", 0}, {"S2", "1", 0}});
  const std::size_t unreadable = sim.desktop.faults().add(platform::sim::Call::open_process,
                                                         platform::sim::Target::process(300),
                                                         platform::sim::Occurrence::always(),
                                                         platform::sim::FaultAction::fail());
  EXPECT_EQ(pass_error(), "RuntimeError: Leitura do processo Profit PID 300 indisponível");
  sim.settle(300ms);
  EXPECT_EQ(net("S1"), 2) << "the readable slave is corrected in the same pass";
  EXPECT_FALSE(host._last_sent_at.contains({300, "WINZ25"}));
  sim.desktop.faults().remove(unreadable);
  EXPECT_EQ(pass(), (std::vector<std::string>{"S2 (WINZ25): BUY_MARKET 2"}));
}

TEST_F(PositionCorrectionTest, OneFailedSendLeavesTheOthersCorrectionsAndNewOrdersToGo) {
  desk(1, {{"S1", "1", 0}, {"S2", "1", 0}, {"S3", "1", 0}});
  sim["S1"].set_strategy(0, u"Stop 100", 1);
  sim["S3"].set_strategy(0, u"Alvo", 2);
  sim.place("M", master_order("9001", Side::buy, 1, 127500.0));
  EXPECT_EQ(pass_error(),
            "RuntimeError: Envio bloqueado em WINZ25: selecione <Nenhuma> na estratégia da boleta escrava para "
            "impedir take e stop próprios");
  sim.settle(1s);
  EXPECT_EQ(std::make_tuple(net("S1"), net("S2"), net("S3")), std::make_tuple(0, 1, 0));
  EXPECT_EQ(open_orders("S2").size(), 1u) << "the healthy slave gets its copy";
  EXPECT_TRUE(open_orders("S1").empty() && open_orders("S3").empty()) << "a slave in trouble gets no new order";
  EXPECT_TRUE(host._order_links.contains({100, "9001", 300}));
}

TEST_F(PositionCorrectionTest, ACorrectionThatDoesNotShowWithinThreeSecondsPauses) {
  TerminalTiming slow_fill;
  slow_fill.fill_delay = 10s;
  desk(2, {{"S", "1", 0, slow_fill}});
  const auto [actions, error] = passes_for(6s);
  EXPECT_EQ(actions, (std::vector<std::string>{"S (WINZ25): BUY_MARKET 2"}));
  EXPECT_EQ(error, "RuntimeError: Correção de posição não confirmada em S (WINZ25); cópia pausada");
  EXPECT_EQ(fired("S"), 1) << "no second correction while the first has not shown";
  const double sent = host._pending_corrections.at({200, "WINZ25"}).sent_at;
  EXPECT_GE(seconds() - sent, 3.0);
  EXPECT_LT(seconds() - sent, 3.0 + 0.3 + 0.1);
}

TEST_F(PositionCorrectionTest, ACorrectionThatShowsLateButInTimeIsNotRepeated) {
  TerminalTiming slow_fill;
  slow_fill.fill_delay = 2s;
  desk(2, {{"S", "1", 0, slow_fill}});
  const auto [actions, error] = passes_for(5s);
  EXPECT_EQ(error, "(no error)");
  EXPECT_EQ(actions, (std::vector<std::string>{"S (WINZ25): BUY_MARKET 2"}));
  EXPECT_EQ(net("S"), 2);
  EXPECT_TRUE(host._pending_corrections.empty());
}

}  // namespace
}  // namespace app::engine
