#include "zorvane/native_probe.hpp"

#include <gtest/gtest.h>

#include "platform/win_constants.hpp"
#include "sim_fixture.hpp"
#include "zorvane/support/errors.hpp"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using platform::Hwnd;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::Target;

// The window's thread does not answer (hung) or answers this much later.
void slow_answers(platform::sim::Desktop& d, Hwnd hwnd, bool hung, std::chrono::nanoseconds delay) {
  if (hung) d.faults().add(Call::send_message, Target::window(hwnd), Occurrence::always(), FaultAction::hang());
  if (delay.count() > 0) d.faults().add(Call::send_message, Target::window(hwnd), Occurrence::always(), FaultAction::delay(delay));
}

using NativeProbe = testing::SimDesktopTest;

TEST_F(NativeProbe, RefusesAnInstanceThatIsNoLongerTheSameWindowOfTheSameRun) {
  struct Case {
    const char* name;
    std::function<void(platform::sim::Desktop&, Hwnd)> fault;
    std::string message;
  };
  const Case cases[] = {
      {"closed window", [](auto& d, Hwnd h) { d.destroy_window(h); }, "Janela fechada; atualize a detecção"},
      {"handle reused by another pid", [](auto& d, Hwnd h) { d.window(h).pid = 99; },
       "O identificador da janela foi reutilizado"},
      {"process cannot be opened", [](auto& d, Hwnd) { d.process(50).allowed_access = 0; }, "Processo inacessível"},
      {"process times unreadable",
       [](auto& d, Hwnd) {
         d.faults().add(Call::get_process_times, Target::process(50), Occurrence::always(), FaultAction::fail());
       },
       "Não foi possível verificar a sessão"},
      {"terminal restarted", [](auto& d, Hwnd) { d.restart_process(50, 778); },
       "O Profit reiniciou; atualize a detecção"},
  };
  for (const Case& c : cases) {
    for (const bool probe : {false, true}) {
      platform::sim::Desktop fresh;
      platform::ScopedApi scope(fresh);
      fresh.add_process(50, u"C:\\p\\profitpro.exe", 777);
      const Hwnd hwnd = fresh.add_top_level(50, u"TForm", u"ProfitPro - Conta");
      fresh.add_child(hwnd, u"TChartTradingPanel", u"Boleta");
      c.fault(fresh, hwnd);
      const Instance instance{50, 777, "C:\\p\\profitpro.exe", "ProfitPro - Conta", hwnd};
      try {
        if (probe) {
          probe_communication(instance);
        } else {
          enumerate_controls(instance);
        }
        ADD_FAILURE() << c.name << ": no error";
      } catch (const RuntimeError& e) {
        EXPECT_EQ(e.what(), c.message) << c.name;
        EXPECT_STREQ(e.kind_name(), "RuntimeError") << c.name;
      }
      // Nothing was listed or probed.
      EXPECT_TRUE(fresh.sent_messages().empty()) << c.name;
      EXPECT_EQ(fresh.open_handles(), 0) << c.name;
      EXPECT_EQ(fresh.handles_opened(), fresh.handles_closed()) << c.name;
      EXPECT_EQ(fresh.bad_closes(), 0) << c.name;
    }
  }
}

TEST_F(NativeProbe, ListsEveryDescendantOfTheTerminalProcessAndNothingElse) {
  const Hwnd root = add_terminal(50, 777, u"ProfitPro - Conta");
  const Hwnd panel = desktop.add_child(root, u"TChartTradingPanel", u"Boleta", 7);
  const Hwnd button = desktop.add_child(panel, u"TButton", u"Comprar", 12);
  desktop.add_process(60, u"C:\\other\\browser.exe", 1);
  platform::sim::WindowDef foreign;
  foreign.pid = 60;
  foreign.parent = root;
  foreign.class_name = u"Chrome_WidgetWin_0";
  const Hwnd embedded = desktop.add_window(foreign);
  const Hwnd hidden = desktop.add_child(root, u"TPanel", u"Oculto");
  desktop.window(hidden).visible = false;
  const Hwnd under_hidden = desktop.add_child(hidden, u"TEdit", u"visível");
  const Hwnd last = desktop.add_child(root, u"TKoTMDIForm", u"");

  const auto controls = enumerate_controls(instance_of(root, 50, 777));
  const std::vector<Control> expected = {
      {panel, root, "TChartTradingPanel", "Boleta", 7, true},
      {button, panel, "TButton", "Comprar", 12, true},
      {hidden, root, "TPanel", "Oculto", 0, false},
      {under_hidden, hidden, "TEdit", "visível", 0, false},
      {last, root, "TKoTMDIForm", "", 0, true},
  };
  EXPECT_EQ(controls, expected);
  (void)embedded;
  // Every text came through WM_GETTEXT with SMTO_ABORTIFHUNG and 100 ms.
  for (const auto& m : desktop.sent_messages()) {
    EXPECT_EQ(m.message, platform::win::WM_GETTEXT);
    EXPECT_EQ(m.flags, platform::win::SMTO_ABORTIFHUNG);
    EXPECT_EQ(m.timeout_ms, 100u);
  }
  EXPECT_EQ(desktop.sent_messages().size(), 5u);  // not to the foreign window
  expect_handles_balanced();
}

TEST_F(NativeProbe, TextAndClassNameAreCutTo255Characters) {
  const Hwnd root = add_terminal(50, 777, u"ProfitPro - Conta");
  desktop.add_child(root, std::u16string(300, u'C'), std::u16string(300, u'ç'));
  const auto controls = enumerate_controls(instance_of(root, 50, 777));
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].class_name, std::string(255, 'C'));
  std::string expected_text;
  for (int i = 0; i < 255; ++i) expected_text += "ç";
  EXPECT_EQ(controls[0].text, expected_text);
}

TEST_F(NativeProbe, ChildThatDoesNotAnswerIsListedWithEmptyTextWithinItsTimeOut) {
  struct Case {
    const char* name;
    bool hung;
    std::chrono::nanoseconds delay;
    std::string text;
    std::chrono::nanoseconds at_most;
  };
  const Case cases[] = {
      {"hung thread", true, 0ns, "", 0ms},
      {"answers after 150 ms", false, 150ms, "", 100ms},
      {"answers after 100 ms", false, 100ms, "Lenta", 100ms},
  };
  for (const Case& c : cases) {
    platform::sim::Desktop fresh;
    platform::ScopedApi scope(fresh);
    fresh.add_process(50, u"C:\\p\\profitpro.exe", 777);
    const Hwnd root = fresh.add_top_level(50, u"TForm", u"ProfitPro - Conta");
    // On a thread of its own, so that its delay holds up no other window.
    platform::sim::WindowDef lenta;
    lenta.pid = 50;
    lenta.parent = root;
    lenta.thread = 2000;
    lenta.class_name = u"TPanel";
    lenta.text = u"Lenta";
    const Hwnd slow = fresh.add_window(lenta);
    slow_answers(fresh, slow, c.hung, c.delay);
    const Hwnd next = fresh.add_child(root, u"TButton", u"OK");
    const auto before = fresh.now();
    const auto controls = enumerate_controls(instance_of(root, 50, 777));
    ASSERT_EQ(controls.size(), 2u) << c.name;
    EXPECT_EQ(controls[0].text, c.text) << c.name;
    EXPECT_EQ(controls[1].hwnd, next) << c.name;
    EXPECT_EQ(controls[1].text, "OK") << c.name;
    EXPECT_LE(fresh.now() - before, c.at_most) << c.name;
  }
}

TEST_F(NativeProbe, EnumerationFailsOnlyWhenWindowsReportsAnError) {
  struct Case {
    const char* name;
    std::optional<FaultAction> fault;
    std::uint32_t stale_error;  // last-error left by an earlier call
    int error_code;             // 0: no failure
  };
  const Case cases[] = {
      {"zero without an error", FaultAction::report_failure(), 0, 0},
      {"zero after an earlier call's error", FaultAction::report_failure(), 1400, 0},
      {"zero with an error", FaultAction::fail(5), 0, 5},
  };
  for (const Case& c : cases) {
    platform::sim::Desktop fresh;
    platform::ScopedApi scope(fresh);
    fresh.add_process(50, u"C:\\p\\profitpro.exe", 777);
    const Hwnd root = fresh.add_top_level(50, u"TForm", u"ProfitPro - Conta");
    if (c.fault) fresh.faults().add(Call::enum_child_windows, Target::any(), Occurrence::always(), *c.fault);
    fresh.set_last_error(c.stale_error);
    try {
      enumerate_controls(instance_of(root, 50, 777));
      EXPECT_EQ(c.error_code, 0) << c.name;
    } catch (const OsError& e) {
      EXPECT_EQ(c.error_code, e.code()) << c.name;
      EXPECT_STREQ(e.what(), "Falha ao enumerar controles");
      EXPECT_STREQ(e.kind_name(), "OSError");
    }
  }
}

TEST_F(NativeProbe, WindowWithoutChildrenGivesAnEmptyInventory) {
  const Hwnd root = add_terminal(50, 777, u"ProfitPro - Conta");
  EXPECT_TRUE(enumerate_controls(instance_of(root, 50, 777)).empty());
}

TEST_F(NativeProbe, ProbeMeasuresOnlyTheNullMessageRoundedHalfToEven) {
  struct Case {
    std::chrono::nanoseconds reply;
    double expected;
  };
  const Case cases[] = {{370us, 0.37}, {1234567ns, 1.23}, {1125us, 1.12}, {375us, 0.38}, {500ms, 500.0}, {0ns, 0.0}};
  for (const Case& c : cases) {
    platform::sim::Desktop fresh;
    platform::ScopedApi scope(fresh);
    fresh.add_process(50, u"C:\\p\\profitpro.exe", 777);
    const Hwnd root = fresh.add_top_level(50, u"TForm", u"ProfitPro - Conta");
    const Hwnd child = fresh.add_child(root, u"TPanel", u"x");
    slow_answers(fresh, child, false, 40ms);  // the inventory's time is not measured
    slow_answers(fresh, root, false, c.reply);
    EXPECT_DOUBLE_EQ(probe_communication(instance_of(root, 50, 777)), c.expected);
    const auto sent = fresh.sent_messages();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().hwnd, root);
    EXPECT_EQ(sent.back().message, platform::win::WM_NULL);
    EXPECT_EQ(sent.back().flags, platform::win::SMTO_ABORTIFHUNG);
    EXPECT_EQ(sent.back().timeout_ms, 500u);
    EXPECT_EQ(fresh.open_handles(), 0);
  }
}

TEST_F(NativeProbe, TerminalThatDoesNotAnswerTheProbeTimesOut) {
  struct Case {
    const char* name;
    bool hung;
    std::chrono::nanoseconds reply;
  };
  const Case cases[] = {{"hung", true, 0ns}, {"answers after 501 ms", false, 501ms}};
  for (const Case& c : cases) {
    platform::sim::Desktop fresh;
    platform::ScopedApi scope(fresh);
    fresh.add_process(50, u"C:\\p\\profitpro.exe", 777);
    const Hwnd root = fresh.add_top_level(50, u"TForm", u"ProfitPro - Conta");
    slow_answers(fresh, root, c.hung, c.reply);
    try {
      probe_communication(instance_of(root, 50, 777));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const TimeoutError& e) {
      EXPECT_STREQ(e.what(), "O Profit não respondeu à mensagem de diagnóstico") << c.name;
      EXPECT_STREQ(e.kind_name(), "TimeoutError");
    }
  }
}

TEST(ControlRecord, DictionaryHasTheSixFieldsInOrder) {
  const Control c{65552, 65536, "TButton", "OK", -3, true};
  const json::Value d = c.to_dict();
  std::vector<std::string> keys;
  for (const auto& item : d.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"hwnd", "parent", "class_name", "text", "control_id", "visible"}));
  EXPECT_EQ(d["control_id"], -3);
  EXPECT_EQ(d["visible"], true);
}

}  // namespace
}  // namespace zorvane
