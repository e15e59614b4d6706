#include "zorvane/vcl_reader/order_list_menu.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/sim_screen_fixture.hpp"

namespace zorvane::vcl {
namespace {

using namespace platform::sim;

// "true", "false", "none" or the error's message.
std::string answer_of(const std::function<std::optional<bool>()>& call) {
  try {
    const auto a = call();
    return a ? (*a ? "true" : "false") : "none";
  } catch (const Error& e) {
    return e.what();
  }
}

class OrderListMenuTest : public testing::SimScreenTest {
 protected:
  std::string answer(std::uint64_t grid, std::string_view action) {
    return answer_of([&] { return find_order_list_menu_action(PID, grid, action); });
  }
};

TEST_F(OrderListMenuTest, UnknownActionIsRefusedBeforeTheProcessIsOpened) {
  for (const char* action : {"Cancel", "EDIT", "delete", "", "cancel "}) {
    EXPECT_EQ(answer(1, action), "Ação da Lista de Ordens desconhecida") << action;
    EXPECT_THROW(find_order_list_menu_action(PID, 1, action), ValueError);
  }
  EXPECT_EQ(desktop.handles_opened(), 0);
}

TEST_F(OrderListMenuTest, OnlyTheKnownLayoutGivesAnAnswer) {
  const struct Case {
    const char* name;
    std::function<void(SimOrderListForm&)> change;
    const char* cancel;
    const char* edit;
  } cases[] = {
      {"known layout", [](SimOrderListForm&) {}, "true", "true"},
      {"cancel disabled", [](SimOrderListForm& o) { o.menu->at(5).enabled = false; }, "false", "true"},
      {"edit disabled", [](SimOrderListForm& o) { o.menu->at(8).enabled = false; }, "true", "false"},
      {"25 items", [](SimOrderListForm& o) { o.menu->pop_back(); }, "none", "none"},
      {"27 items", [](SimOrderListForm& o) { o.menu->push_back(SimMenuItem{u"Extra", true, false, {}, 0}); }, "none",
       "none"},
      {"cancel item moved",
       [](SimOrderListForm& o) {
         std::swap(o.menu->at(5), o.menu->at(7));
         o.cancel_item = 7;
       },
       "none", "true"},
      {"cancel field points at another item", [](SimOrderListForm& o) { o.cancel_item = 4; }, "none", "true"},
      {"cancel field nil", [](SimOrderListForm& o) { o.cancel_item.reset(); }, "none", "true"},
      {"a hidden item shown", [](SimOrderListForm& o) { o.menu->at(2).visible = true; }, "none", "none"},
      {"a visible item hidden", [](SimOrderListForm& o) { o.menu->at(25).visible = false; }, "none", "none"},
      {"an item without FVisible counts as hidden",
       [](SimOrderListForm& o) { o.menu->at(0).shape.omitted_fields = {"FVisible"}; }, "none", "none"},
      {"a null item where a hidden one belongs", [](SimOrderListForm& o) { o.menu->at(19).raw = 0x8; }, "true", "true"},
      {"plural caption", [](SimOrderListForm& o) { o.menu->at(5).caption = u"Cancelar Ordens"; }, "none", "true"},
      {"lower-case caption", [](SimOrderListForm& o) { o.menu->at(8).caption = u"editar Ordem"; }, "true", "none"},
      {"trailing blank", [](SimOrderListForm& o) { o.menu->at(8).caption = u"Editar Ordem "; }, "true", "none"},
      {"no menu", [](SimOrderListForm& o) { o.menu.reset(); }, "none", "none"},
      {"form without OrderPopupMenu", [](SimOrderListForm& o) { o.shape.omitted_fields = {"OrderPopupMenu"}; }, "none",
       "none"},
      {"form without TBOrderEdit", [](SimOrderListForm& o) { o.shape.omitted_fields = {"TBOrderEdit"}; }, "true",
       "none"},
      {"cancel item without FCaption", [](SimOrderListForm& o) { o.menu->at(5).shape.omitted_fields = {"FCaption"}; },
       "Campo FCaption ausente em item do menu da Lista de Ordens", "true"},
      {"edit item without FEnabled", [](SimOrderListForm& o) { o.menu->at(8).shape.omitted_fields = {"FEnabled"}; },
       "true", "Campo FEnabled ausente em item do menu da Lista de Ordens"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel model;
    model.order_lists = {standard_order_list({101})};
    c.change(model.order_lists[0]);
    const RenderedScreen r = render(model);
    const std::uint64_t grid = r.order_lists[0].grid.hwnd;
    EXPECT_EQ(answer(grid, "cancel"), c.cancel);
    EXPECT_EQ(answer(grid, "edit"), c.edit);
  }
}

TEST_F(OrderListMenuTest, EachListAnswersFromItsOwnMenuFoundByItsGrid) {
  ScreenModel model;
  model.order_lists = {standard_order_list({101}), standard_order_list({102}, {800, 100, 1200, 500})};
  model.order_lists[1].menu->at(5).enabled = false;
  const RenderedScreen r = render(model);
  EXPECT_EQ(answer(r.order_lists[0].grid.hwnd, "cancel"), "true");
  EXPECT_EQ(answer(r.order_lists[1].grid.hwnd, "cancel"), "false");
  EXPECT_EQ(answer(r.order_lists[1].grid.hwnd, "edit"), "true");
  EXPECT_EQ(answer(r.order_lists[0].form.hwnd, "cancel"), "none");

  const Address item = r.order_lists[1].items[5];
  layout().set_u8(item, "FEnabled", 2);
  EXPECT_EQ(answer(r.order_lists[1].grid.hwnd, "cancel"), "true");

  image->set_screen(0);
  detail::clear_singleton_cache();
  EXPECT_EQ(answer(r.order_lists[0].grid.hwnd, "cancel"), "none");

  TerminalImageOptions no_forms;
  no_forms.omitted_fields = {{"TScreen", {"FForms"}}};
  const RenderedScreen again = render(model, no_forms);
  EXPECT_EQ(answer(again.order_lists[0].grid.hwnd, "edit"), "Campo FForms ausente em TScreen");
}

}  // namespace
}  // namespace zorvane::vcl
