#include "zorvane/discovery.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "sim_fixture.hpp"
#include "zorvane/support/errors.hpp"

namespace zorvane {
namespace {

using platform::Hwnd;

TEST(TitleScore, ClassAndLengthFollowPrefixGenericAndCodePoints) {
  struct Case {
    std::string title;
    int title_class;
    std::size_t length;
  };
  const Case cases[] = {
      {"ProfitPro - A", 2, 13},  {"Profit - Conta", 2, 14}, {"profitpro - x", 1, 13}, {"PROFITPRO", 0, 9},
      {"Form1", 0, 5},           {"", 0, 0},                {"FORM2", 0, 5},          {"Profit", 0, 6},
      {"ProfitPro -A", 1, 12},   {"Operação", 1, 8},        {"ProfitPro - Ação", 2, 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(title_score(c.title), std::make_pair(c.title_class, c.length)) << c.title;
  }
}

TEST(InstanceRecord, RuntimeKeyDictionaryEqualityAndHash) {
  const Instance a{7, 1, "C:\\p\\profit.exe", "Profit - X", 65552};
  EXPECT_EQ(a.runtime_key(), "7:1:65552");
  const json::Value d = a.to_dict();
  std::vector<std::string> keys;
  for (const auto& item : d.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"pid", "started", "executable", "title", "hwnd", "runtime_key"}));
  EXPECT_EQ(d["started"], 1u);
  EXPECT_EQ(d["runtime_key"], "7:1:65552");

  Instance b = a;
  EXPECT_EQ(a, b);
  b.title = "Profit - Y";
  EXPECT_NE(a, b);
  std::unordered_set<Instance> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
  // The largest values print in full, without leading zeros.
  const Instance big{4294967295u, 18446744073709551615ull, "", "", 18446744073709551615ull};
  EXPECT_EQ(big.runtime_key(), "4294967295:18446744073709551615:18446744073709551615");
}

using Discover = testing::SimDesktopTest;

TEST_F(Discover, NoTerminalRunningGivesEmptyList) {
  desktop.add_process(3, u"C:\\Windows\\explorer.exe", 1);
  desktop.add_top_level(3, u"Shell_TrayWnd", u"");
  EXPECT_TRUE(discover().empty());
  expect_handles_balanced();
}

TEST_F(Discover, AcceptsTheThreeImageNamesAfterCaseFolding) {
  struct Case {
    std::u16string image;
    bool listed;
  };
  const Case cases[] = {
      {u"C:\\Nelogica\\ProfitChart.EXE", true}, {u"C:\\x\\profitpro.exe", true}, {u"C:/x/PROFIT.exe", true},
      {u"C:\\x\\profit64.exe", false},          {u"C:\\profit.exe\\other.exe", false},
      {u"C:\\x\\profitpro.exe.bak", false},
  };
  platform::Pid pid = 100;
  for (const Case& c : cases) {
    ++pid;
    add_terminal(pid, 1, u"ProfitPro - Conta", c.image);
    const auto found = discover();
    const bool listed = std::any_of(found.begin(), found.end(), [&](const Instance& i) { return i.pid == pid; });
    EXPECT_EQ(listed, c.listed) << pid;
  }
  expect_handles_balanced();
}

TEST_F(Discover, LeavesOutWindowsThatCannotBeExaminedAndClosesEveryHandle) {
  const Hwnd good = add_terminal(10, 111, u"ProfitPro - Boa");
  const Hwnd hidden = add_terminal(11, 1, u"ProfitPro - Oculta");
  desktop.window(hidden).visible = false;
  add_terminal(12, 1, u"ProfitPro - Fechada");
  desktop.process(12).allowed_access = 0;  // OpenProcess refused
  add_terminal(13, 1, u"ProfitPro - Sem caminho");
  desktop.faults().add(platform::sim::Call::query_image_name, platform::sim::Target::process(13),
                       platform::sim::Occurrence::always(), platform::sim::FaultAction::fail());
  add_terminal(14, 1, u"ProfitPro - Sem tempos");
  desktop.faults().add(platform::sim::Call::get_process_times, platform::sim::Target::process(14),
                       platform::sim::Occurrence::always(), platform::sim::FaultAction::fail());
  add_terminal(15, 1, u"Bloco de notas", u"C:\\Windows\\notepad.exe");

  const auto found = discover();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (Instance{10, 111, "C:\\Nelogica\\ProfitPro\\profitpro.exe", "ProfitPro - Boa", good}));
  expect_handles_balanced();
  // The hidden window's process is never opened; the others are, once each.
  EXPECT_EQ(desktop.handles_opened(), 4);
}

TEST_F(Discover, KeepsOneWindowPerProcessRunByTitleScore) {
  struct Case {
    std::vector<std::u16string> titles;  // Z-order, top first
    std::string chosen;
    std::size_t chosen_index;
  };
  const Case cases[] = {
      {{u"Form1", u""}, "Form1", 0},
      {{u"", u"Form1"}, "Form1", 1},
      {{u"ProfitPro - A", u"ProfitPro - ABC"}, "ProfitPro - ABC", 1},
      {{u"ProfitPro - ABC", u"ProfitPro - A"}, "ProfitPro - ABC", 0},
      {{u"ProfitPro - X", u"ProfitPro - Y"}, "ProfitPro - X", 0},  // equal score: higher in the Z-order
      {{u"Form1", u"Conta"}, "Conta", 1},
      {{u"profitpro - muito longo", u"Profit - A"}, "Profit - A", 1},
  };
  platform::Pid pid = 200;
  for (const Case& c : cases) {
    platform::sim::Desktop fresh;
    platform::ScopedApi scope(fresh);
    fresh.add_process(++pid, u"C:\\p\\profit.exe", 9);
    // A new window goes on top: the last one made is the first in Z-order.
    std::vector<Hwnd> windows(c.titles.size());
    for (std::size_t i = c.titles.size(); i-- > 0;) windows[i] = fresh.add_top_level(pid, u"TForm", c.titles[i]);
    const auto found = discover();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, c.chosen);
    EXPECT_EQ(found[0].hwnd, windows[c.chosen_index]);
  }
}

TEST_F(Discover, SortsByCaseFoldedExecutableThenPid) {
  add_terminal(30, 1, u"Profit - C", u"C:\\B\\profit.exe");
  add_terminal(20, 1, u"Profit - A", u"C:\\a\\profitpro.exe");
  add_terminal(10, 1, u"Profit - B", u"c:\\b\\Profit.exe");
  add_terminal(5, 1, u"Profit - Z", u"C:\\Z\\profit.exe");
  const auto found = discover();
  std::vector<std::uint32_t> pids;
  for (const auto& i : found) pids.push_back(i.pid);
  EXPECT_EQ(pids, (std::vector<std::uint32_t>{20, 10, 30, 5}));
  EXPECT_EQ(found[1].executable, "c:\\b\\Profit.exe");  // letter case kept
}

using ShowInstance = testing::SimDesktopTest;

TEST_F(ShowInstance, RefusesAnInstanceThatIsNoLongerTheSameWindowOfTheSameRun) {
  struct Case {
    const char* name;
    std::function<void(platform::sim::Desktop&, Hwnd)> fault;
    std::string message;
    bool process_opened;
  };
  const Case cases[] = {
      {"closed window", [](auto& d, Hwnd h) { d.destroy_window(h); }, "A janela foi fechada. Atualize a detecção.",
       false},
      {"handle reused by another pid", [](auto& d, Hwnd h) { d.window(h).pid = 99; },
       "A janela agora pertence a outro processo. Atualize a detecção.", false},
      {"process cannot be opened", [](auto& d, Hwnd) { d.process(50).allowed_access = 0; },
       "Não foi possível confirmar o processo. Atualize a detecção.", false},
      {"process times unreadable",
       [](auto& d, Hwnd) {
         d.faults().add(platform::sim::Call::get_process_times, platform::sim::Target::process(50),
                        platform::sim::Occurrence::always(), platform::sim::FaultAction::fail());
       },
       "Não foi possível confirmar a sessão do Profit.", true},
      {"terminal restarted", [](auto& d, Hwnd) { d.restart_process(50, 778); },
       "O Profit reiniciou. Atualize a detecção.", true},
  };
  for (const Case& c : cases) {
    platform::sim::Desktop fresh;
    platform::ScopedApi scope(fresh);
    fresh.add_process(50, u"C:\\p\\profitpro.exe", 777);
    fresh.add_process(99, u"C:\\p\\other.exe", 1);
    const Hwnd hwnd = fresh.add_top_level(50, u"TForm", u"ProfitPro - Conta");
    const Instance instance{50, 777, "C:\\p\\profitpro.exe", "ProfitPro - Conta", hwnd};
    c.fault(fresh, hwnd);
    try {
      show_instance(instance);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
      EXPECT_STREQ(e.kind_name(), "RuntimeError") << c.name;
    }
    EXPECT_TRUE(fresh.show_window_calls().empty()) << c.name;
    EXPECT_TRUE(fresh.set_foreground_calls().empty()) << c.name;
    EXPECT_EQ(fresh.handles_opened() > 0, c.process_opened) << c.name;
    EXPECT_EQ(fresh.open_handles(), 0) << c.name;
    EXPECT_EQ(fresh.bad_closes(), 0) << c.name;
  }
}

TEST_F(ShowInstance, RestoresAndForegroundsTheVerifiedWindow) {
  const Hwnd hwnd = add_terminal(50, 777, u"ProfitPro - Conta");
  show_instance(instance_of(hwnd, 50, 777));
  EXPECT_EQ(desktop.show_window_calls(), (std::vector<std::pair<Hwnd, std::int32_t>>{{hwnd, 9}}));
  EXPECT_EQ(desktop.foreground(), hwnd);
  expect_handles_balanced();
}

TEST_F(ShowInstance, RefusedForegroundIsReportedAfterTheRestore) {
  const Hwnd hwnd = add_terminal(50, 777, u"ProfitPro - Conta");
  desktop.faults().add(platform::sim::Call::set_foreground_window, platform::sim::Target::window(hwnd),
                       platform::sim::Occurrence::always(), platform::sim::FaultAction::fail());
  try {
    show_instance(instance_of(hwnd, 50, 777));
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "O Windows não trouxe a janela à frente. Selecione-a pela barra de tarefas.");
  }
  EXPECT_EQ(desktop.show_window_calls().size(), 1u);
  EXPECT_EQ(desktop.foreground(), 0u);
  expect_handles_balanced();
}

}  // namespace
}  // namespace zorvane
