// Card telemetry, the header indicators and the copy banner.

#include "app/tk/tk_fixture.hpp"

namespace app::testing {
namespace {

using zorvane::vcl::AccountPositionSnapshot;
using zorvane::vcl::OrderSnapshot;
using zorvane::vcl::ProcessRoutingSnapshot;

ProcessRoutingSnapshot account(std::vector<std::pair<std::string, std::int64_t>> nets,
                               std::vector<bool> orders_open = {}) {
  ProcessRoutingSnapshot snap{4100, 15009, "Simulador", "1", "T", {}, {}};
  for (const auto& [asset, net] : nets) snap.positions.push_back(AccountPositionSnapshot{asset, net, 0, 0, 0, 0, 0, 0});
  for (bool open : orders_open) {
    OrderSnapshot o{};
    o.asset = "WINZ25";
    o.leaves_quantity = open ? 1 : 0;
    o.quantity = 1;
    o.status = open ? 0 : 2;
    snap.orders_today.push_back(o);
  }
  return snap;
}

class TelemetryTest : public TkTest {
 protected:
  TelemetryTest() { add("A", 4100); }
};

TEST_F(TelemetryTest, PositionLineAndColourFollowTheFamilyNets) {
  open();
  tk::Card& c = card(4100);
  struct Case {
    const char* name;
    std::vector<ProcessRoutingSnapshot> snaps;
    const char* line;
    const char* style;
  };
  const Case cases[] = {
      {"nothing", {}, "WIN +0  WDO +0", "MonoChip.TLabel"},
      {"long WIN, flat WDO", {account({{"WINZ25", 3}, {"WDOF26", 0}})}, "WIN +3  WDO +0", "GreenChip.TLabel"},
      {"short WIN", {account({{"WINZ25", -1}})}, "WIN -1  WDO +0", "RedChip.TLabel"},
      {"long and short", {account({{"WINZ25", 1}, {"WDOF26", -1}})}, "WIN +1  WDO -1", "MonoChip.TLabel"},
      {"both long", {account({{"WINZ25", 1}, {"WDOF26", 2}})}, "WIN +1  WDO +2", "GreenChip.TLabel"},
      {"both short", {account({{"WINZ25", -1}, {"WDOF26", -2}})}, "WIN -1  WDO -2", "RedChip.TLabel"},
      {"two accounts add up", {account({{"WINZ25", 1}}), account({{"WINF26", 1}})}, "WIN +2  WDO +0", "GreenChip.TLabel"},
      {"other assets and case count for nothing", {account({{"PETR4", 5}, {"win", 4}})}, "WIN +0  WDO +0",
       "MonoChip.TLabel"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    app()._update_card_telemetry(4100, k.snaps);
    EXPECT_EQ(c.position_var->get(), k.line);
    EXPECT_EQ(style_of(c.position_label), k.style);
    EXPECT_EQ(c.compact_positions->get(), k.line);
  }
}

TEST_F(TelemetryTest, OrdersLineCountsOpenOnesAndEqualTextsAreNotWrittenAgain) {
  open();
  tk::Card& c = card(4100);
  app()._update_card_telemetry(4100, {account({}, {true, false, true, false, false, false, false})});
  EXPECT_EQ(c.orders_var->get(), "Ordens: 7 (2 abertas)");
  int writes = 0;
  c.position_var->trace_write([&] { ++writes; });
  c.orders_var->trace_write([&] { ++writes; });
  app()._update_card_telemetry(4100, {account({{"WINZ25", 0}}, {true, false, true, false, false, false, false})});
  EXPECT_EQ(writes, 0);
  tcl().call({c.position_label, "configure", "-style", "RedChip.TLabel"});
  app()._update_card_telemetry(4100, {account({}, {true, false, true, false, false, false, false})});
  EXPECT_EQ(style_of(c.position_label), "MonoChip.TLabel") << "the style is set on every call";
  // A terminal whose card is gone.
  app()._update_card_telemetry(9999, {account({{"WINZ25", 5}})});
  EXPECT_EQ(c.position_var->get(), "WIN +0  WDO +0");
}

TEST_F(TelemetryTest, HeaderCountsReadyTerminalsAndShowsTheSlowestAnswer) {
  add("B", 4200);
  terminal("C", 4300);  // no ticket: not ready
  open();
  EXPECT_EQ(app().instances_var->get(), "2/3 instâncias OK");
  EXPECT_EQ(app().environment_var->get(), "VERIFICAR AMBIENTE");
  app().host()._latencies = {{4100, 3.25}, {4200, 12.5}};
  app()._update_header_status();
  EXPECT_EQ(app().latency_var->get(), "Latência: 12,50 ms");
}

TEST_F(TelemetryTest, BannerFollowsTheCopyState) {
  open();
  struct Case {
    const char* name;
    bool active;
    const char* reason;
    bool all_ready;
    const char* banner;
    const char* frame;
    const char* button;
    const char* button_style;
  };
  const Case cases[] = {
      {"active", true, "", true, "CÓPIA ATIVA NO SIMULADOR — MONITORANDO E REPLICANDO WIN / WDO", "Status.TFrame",
       "PARAR CÓPIA", "Stop.TButton"},
      {"paused", false, "Cópia pausada pelo usuário.", true, "CÓPIA PAUSADA — Cópia pausada pelo usuário.",
       "Paused.TFrame", "ATIVAR CÓPIA", "Accent.TButton"},
      {"ready", false, "", true, "PRONTO NO SIMULADOR — CLIQUE EM 'ATIVAR CÓPIA' PARA INICIAR", "Status.TFrame",
       "ATIVAR CÓPIA", "Accent.TButton"},
      {"not ready", false, "", false, "CÓPIA INATIVA — AGUARDANDO SIMULADOR PRONTO", "Paused.TFrame", "ATIVAR CÓPIA",
       "Accent.TButton"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    app().host().copy_active = k.active;
    app().host()._stop_reason = k.reason;
    app().host().capabilities.at(4100).can_execute = k.all_ready;
    app()._update_banner();
    EXPECT_EQ(app().banner_var->get(), k.banner);
    EXPECT_EQ(style_of(app().status_card), k.frame);
    EXPECT_EQ(style_of(app().banner_label), std::string(k.frame) == "Status.TFrame" ? "Status.TLabel" : "Paused.TLabel");
    EXPECT_EQ(text_of(app().toggle_btn), k.button);
    EXPECT_EQ(style_of(app().toggle_btn), k.button_style);
  }
  app().host().copy_active = false;
}

}  // namespace
}  // namespace app::testing
