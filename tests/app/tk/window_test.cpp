#include "app/tk/tk_fixture.hpp"

namespace app::testing {
namespace {

class WindowTest : public TkTest {};

TEST_F(WindowTest, Smoke) {
  sim.add_terminal("Mesa A", 4100);
  sim.add_terminal("Mesa B", 4200);
  open();
  EXPECT_EQ(app().cards().size(), 2u);
  screenshot("smoke");
  for (auto& b : boxes) ADD_FAILURE() << b.title << b.text;
  for (auto& e : callback_errors) ADD_FAILURE() << e;
}

}  // namespace
}  // namespace app::testing
