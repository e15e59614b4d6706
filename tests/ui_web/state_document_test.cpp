#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "web_fixture.hpp"

namespace ui_web::testing {
namespace {

class StateDocument : public WebTest {};

// One master and three slaves, each with its saved profile.
TEST_F(StateDocument, OneMasterThreeSlavesExactly) {
  TerminalSetup long_two;
  long_two.nets = {{u"WINZ25", 2}};
  add("Mesa", 101, long_two);
  add("Ana", 102);
  add("Bia", 103);
  add("Caio", 104);
  const auto slave = [](const std::string& name, const std::string& person, Value multiplier) {
    return Value{{"alias", name},
                 {"person_hint", person},
                 {"executable", executable_of(name)},
                 {"roles", {{"WIN", "SLAVE"}, {"WDO", "DESATIVADO"}}},
                 {"multipliers", {{"WIN", multiplier}, {"WDO", 1}}},
                 {"sources", {{"WIN", "mesa "}, {"WDO", ""}}}};
  };
  save_bindings(Value::array({Value{{"alias", "Mesa"},
                                    {"person_hint", "Marcos"},
                                    {"executable", executable_of("Mesa")},
                                    {"roles", {{"WIN", "MASTER"}, {"WDO", "DESATIVADO"}}},
                                    {"multipliers", {{"WIN", 1}, {"WDO", 1}}},
                                    {"sources", {{"WIN", ""}, {"WDO", ""}}}},
                              slave("Ana", "Ana Lima", 1), slave("Bia", "Bia Reis", 2),
                              slave("Caio", "Caio Dias", "0.5")}));
  sim.place("Mesa", app::engine::testing::open_order(u"M-1", 1, 2, 3, 127900.0));
  sim.place("Mesa", app::engine::testing::open_order(u"M-2", 2, 2, 1, 128100.0));
  auto filled = app::engine::testing::open_order(u"M-0", 1, 2, 1, 128000.0);
  filled.status = 2;
  filled.leaves_quantity = 0;
  sim.place("Mesa", filled);
  test_support::write_bytes(scratch / "Veltrano.png", "PNG");
  make();
  const Value state = web().refresh();
  // The expected document, with each terminal's runtime identity filled in.
  std::string expected = test_support::read_bytes(std::filesystem::path(__FILE__).parent_path() /
                                                  "one_master_three_slaves_state.json");
  for (const auto& [name, t] : sim.terminals) {
    const std::string placeholder = "RUNTIME_KEY_" + std::to_string(t.pid());
    expected.replace(expected.find(placeholder), placeholder.size(), t.instance().runtime_key());
  }
  EXPECT_EQ(state.dump(2) + "\n", expected);
}

}  // namespace
}  // namespace ui_web::testing
