#include "zorvane/adapter/spin_write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zorvane/adapter/ticket_fixture.hpp"
#include "zorvane/vcl_reader/order_editors.hpp"

namespace zorvane::adapter {
namespace {

using namespace std::chrono_literals;
using platform::sim::SpinBehaviour;
using testing::error_of;

TEST(SpinNumbers, MatchWithinTheRelativeOrAbsoluteTolerance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double a, b;
    bool match;
  } cases[] = {{1.0, 1.0 + 1e-6, true},  {1.0, 1.0 + 2e-6, false}, {1e9, 1e9 + 1.0, true},
               {1e9, 1e9 + 2.0, false},        {nan, nan, false},              {inf, inf, true},
               {inf, -inf, false},             {0.0, 1e-6, true}};
  for (const Case& c : cases) EXPECT_EQ(detail::values_match(c.a, c.b), c.match) << c.a << " " << c.b;
}

TEST(SpinNumbers, DisplayTextsReadInBrazilianForm) {
  EXPECT_EQ(detail::displayed_number("5.150,50"), 5150.5);
  EXPECT_EQ(detail::displayed_number(" 128.500 "), 128500.0);
  EXPECT_EQ(detail::displayed_number("3"), 3.0);
  EXPECT_EQ(detail::displayed_number("-1,5"), -1.5);
  for (const char* text : {"", " ", "abc", "1,5x", "R$ 5"}) EXPECT_TRUE(std::isnan(detail::displayed_number(text))) << text;
  EXPECT_EQ(detail::plain_spin_text(5150.5), "5150,5");
  EXPECT_EQ(detail::plain_spin_text(5.0), "5");
  EXPECT_EQ(detail::plain_spin_text(12345678901.0), "1,23456789e+10");
  EXPECT_EQ(detail::plain_spin_text(0.00001), "1e-05");
}

class SpinWriteTest : public testing::TicketTest {
 protected:
  vcl::SpinTarget chart_spin(const char* name) {
    const auto targets = vcl::find_chart_trading_targets(PID);
    const auto& t = targets.at(0);
    return std::string(name) == "edtQtdBoleta" ? *t.quantity_spin
           : std::string(name) == "edtPrice"   ? *t.price_spin
                                               : *t.stop_offset_spin;
  }
};

TEST_F(SpinWriteTest, AValidatedFieldIsPreloadedOneIncrementBelowAndStepsToTheValue) {
  auto screen = testing::winz25_screen();
  screen.charts[0].price->increment = 0.5;
  start(screen);
  _write_spin_value(PID, chart_spin("edtPrice"), 5150.5);
  EXPECT_EQ(terminal->spin_value(0, "edtPrice"), 5150.5);
  EXPECT_EQ(terminal->spin_text(0, "edtPrice"), u"5.150,50");

  // Without the key's effect the preload stays: the value one increment below.
  terminal->set_spin_behaviour(0, "edtStop", SpinBehaviour{true, false, {}, {}});
  const auto started = desktop.now();
  EXPECT_EQ(error_of([&] { _write_spin_value(PID, chart_spin("edtStop"), 5.0); }),
            "RuntimeError: Profit não confirmou edtStop=5.0 no valor e no texto internos");
  EXPECT_EQ(terminal->spin_value(0, "edtStop"), 0.0);
  EXPECT_EQ(desktop.now() - started, 12 * 50ms);
}

TEST_F(SpinWriteTest, TheTextLaggingWithinThePollsIsWaitedFor) {
  start();
  terminal->set_spin_behaviour(0, "edtQtdBoleta", SpinBehaviour{false, false, 300ms, {}});
  _write_spin_value(PID, chart_spin("edtQtdBoleta"), 3.0);
  EXPECT_EQ(terminal->spin_text(0, "edtQtdBoleta"), u"3");
}

TEST_F(SpinWriteTest, AFieldNotReadyForAValidatedWriteIsRefusedBeforeAnyWrite) {
  start();
  const auto stop_spin = [&] { return chart_spin("edtStop"); };
  struct Case {
    const char* name;
    std::function<vcl::SpinTarget()> spin;
    double value;
  };
  const Case cases[] = {
      {"value below the increment", stop_spin, 2.5},
      {"no text", [&] { auto s = stop_spin(); s.text_offset = 0; return s; }, 5.0},
      {"no window", [&] { auto s = stop_spin(); s.hwnd = 0; return s; }, 5.0},
      {"window gone", [&] { auto s = stop_spin(); s.hwnd = 0xDEAD0; return s; }, 5.0},
      {"increment 0", [&] { auto s = stop_spin(); s.increment = 0; return s; }, 5.0},
      {"increment NaN", [&] { auto s = stop_spin(); s.increment = std::nan(""); return s; }, 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { _write_spin_value(PID, c.spin(), c.value); }),
              "RuntimeError: Campo edtStop não está pronto para atualização validada");
  }
  EXPECT_EQ(desktop.memory_writes(), 0);
  EXPECT_TRUE(desktop.posted_messages().empty());
}

// A write target as the memory reader would take it, or not.
struct WriteTarget {
  const char* name;
  platform::Address address;
  std::uint32_t value_offset;
  bool refused;  // else the write is tried (and fails: nothing is mapped there)
};
void PrintTo(const WriteTarget& t, std::ostream* os) { *os << t.name; }

class SpinWriteTargetTest : public SpinWriteTest, public ::testing::WithParamInterface<WriteTarget> {};

TEST_P(SpinWriteTargetTest, ATargetTheReaderWouldRefuseIsRefusedBeforeAnySystemCall) {
  start();
  auto spin = chart_spin("edtPrice");
  spin.address = GetParam().address;
  spin.value_offset = GetParam().value_offset;
  const int opened = desktop.handles_opened();
  const std::string error = error_of([&] { _write_spin_value(PID, spin, 127500.0); });
  if (GetParam().refused) {
    EXPECT_EQ(error, "RuntimeError: Gravação recusada em edtPrice: endereço inválido no processo Profit PID 5150");
    EXPECT_EQ(desktop.handles_opened(), opened);
  } else {
    EXPECT_EQ(error, "RuntimeError: Falha ao gravar valor em edtPrice");
    EXPECT_EQ(desktop.handles_opened(), opened + 1);
  }
  EXPECT_EQ(desktop.memory_writes(), 0);
  EXPECT_TRUE(desktop.posted_messages().empty());
}

constexpr platform::Address TOP = ~platform::Address{0};
INSTANTIATE_TEST_SUITE_P(
    Targets, SpinWriteTargetTest,
    ::testing::Values(WriteTarget{"null address", 0, 0x40, true},
                      WriteTarget{"address just below 65536", 0xFFFF, 0x40, true},
                      WriteTarget{"address 65536", 0x10000, 0x40, false},
                      WriteTarget{"value offset 0", 0x10000, 0, true},
                      WriteTarget{"address and offset wrap past the top", TOP - 0xF, 0x20, true},
                      WriteTarget{"value bytes run past the top", TOP - 0xF, 0xC, true},
                      WriteTarget{"value bytes end at the top", TOP - 0xF, 0x8, false}),
    [](const ::testing::TestParamInfo<WriteTarget>& info) { return testing::test_name(info.param.name); });

TEST_F(SpinWriteTest, APlainFieldGetsValueAndWindowTextAndIsReadBackOnce) {
  auto screen = testing::winz25_screen();
  screen.editors = {platform::sim::standard_editor({}, 0.0, 0.0)};
  start(screen);
  const auto editors = vcl::find_order_edit_targets(PID);
  ASSERT_EQ(editors.size(), 1u);
  ASSERT_TRUE(editors[0].quantity_spin);
  const vcl::SpinTarget qty = *editors[0].quantity_spin;

  for (const double value : {5.0, 5150.5}) {
    _write_spin_value(PID, qty, value);
    EXPECT_EQ(terminal->spin_value(0, "QtdEdit"), value);
  }
  EXPECT_EQ(desktop.window(qty.hwnd).text, u"5150,5");
  const auto sent = desktop.sent_messages();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().message, platform::win::WM_SETTEXT);
  EXPECT_EQ(sent.back().flags, 2u);
  EXPECT_EQ(sent.back().timeout_ms, 200u);

  // Without a window no text is sent; the value is still written and read.
  auto windowless = qty;
  windowless.hwnd = 0;
  const auto sent_before = desktop.sent_messages().size();
  _write_spin_value(PID, windowless, 7.0);
  EXPECT_EQ(desktop.sent_messages().size(), sent_before);
  EXPECT_EQ(terminal->spin_value(0, "QtdEdit"), 7.0);

  terminal->set_spin_behaviour(0, "QtdEdit", SpinBehaviour{false, false, {}, 9.0});
  EXPECT_EQ(error_of([&] { _write_spin_value(PID, qty, 5.0); }), "RuntimeError: Profit não confirmou QtdEdit=5.0 (lido 9.0)");

  const platform::Address value_at = qty.address + qty.value_offset;
  const auto short_read = desktop.faults().add(platform::sim::Call::read_memory, platform::sim::Target::address(value_at),
                                               platform::sim::Occurrence::always(),
                                               platform::sim::FaultAction::short_transfer(4));
  EXPECT_EQ(error_of([&] { _write_spin_value(PID, qty, 5.0); }), "RuntimeError: Falha ao confirmar valor em QtdEdit");
  desktop.faults().remove(short_read);
  EXPECT_TRUE(desktop.posted_messages().empty());
}

}  // namespace
}  // namespace zorvane::adapter
