#include "zorvane/vcl_reader/order_editors.hpp"

#include <gtest/gtest.h>

#include <array>

#include "zorvane/vcl_reader/sim_screen_fixture.hpp"

namespace zorvane::vcl {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::Target;

using namespace platform::sim;

class OrderEditorsTest : public testing::SimScreenTest {};

TEST_F(OrderEditorsTest, EveryOpenEditorWithItsOrdersSpinsAndButtonInFormsOrder) {
  ScreenModel model;
  model.charts = {standard_chart(u"WINZ25")};
  SimOrderEditor no_stop = standard_editor({103}, 128000.0, 0.0);
  no_stop.stop.reset();
  SimOrderEditor other_class = standard_editor({104}, 1.0, 0.0);
  other_class.shape.class_name = "TOrderEditFormEx";
  SimOrderEditor no_handle = standard_editor({105}, 1.0, 0.0);
  no_handle.shape.omitted_fields = {"FHandle"};
  SimOrderEditor mixed = standard_editor({106}, 1.0, 0.0);
  mixed.orders.push_back(SimOrderRef{107, {}, {"TRoteamentoOrderEx", {}}, 0});  // another class: skipped
  mixed.orders.push_back(SimOrderRef{108, {}, {"", {"m_nProfitID"}}, 0});        // no id field: nothing
  mixed.orders.push_back(SimOrderRef{109, {}, {}, 0});
  model.editors = {standard_editor({101}, 128500.0, 128600.0), standard_editor({102, 110}, 5150.5, 0.0),
                   standard_editor({}, 0.0, 0.0),          no_stop,
                   other_class,                            no_handle,
                   mixed};
  model.order_lists = {standard_order_list({101})};
  const RenderedScreen r = render(model);

  const auto targets = find_order_edit_targets(PID);
  ASSERT_EQ(targets.size(), 5u);
  const std::vector<std::int64_t> ids[] = {{101}, {102, 110}, {}, {103}, {106, 109}};
  const std::size_t rendered[] = {0, 1, 2, 3, 6};
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const OrderEditTarget& t = targets[i];
    const RenderedEditor& e = r.editors[rendered[i]];
    EXPECT_EQ(t.pid, PID);
    EXPECT_EQ(t.form_hwnd, e.form.hwnd);
    EXPECT_EQ(t.profit_ids, ids[i]);
    ASSERT_TRUE(t.price_spin && t.quantity_spin && t.edit_button);
    EXPECT_EQ(t.price_spin->name, "PrecoEdit");
    EXPECT_EQ(t.price_spin->hwnd, e.price->hwnd);
    EXPECT_EQ(t.price_spin->parent_hwnd, e.containers[0].hwnd);
    EXPECT_EQ(t.quantity_spin->name, "QtdEdit");
    EXPECT_EQ(t.edit_button->name, "EditarButton");
    EXPECT_EQ(t.edit_button->parent_hwnd, e.containers[0].hwnd);
    EXPECT_EQ(t.edit_button->center_x, 120 + 40);
    EXPECT_EQ(t.edit_button->center_y, 190 + 13);
  }
  EXPECT_EQ(targets[0].price_spin->current_value, 128500.0);
  ASSERT_TRUE(targets[0].stop_spin);
  EXPECT_EQ(targets[0].stop_spin->current_value, 128600.0);
  EXPECT_EQ(targets[0].stop_spin->name, "PrecoStopEdit");
  EXPECT_FALSE(targets[3].stop_spin);
}

TEST_F(OrderEditorsTest, UnreadableProfitIdIsReportedAsZero) {
  ScreenModel model;
  model.editors = {standard_editor({101, 102}, 1.0, 0.0)};
  const RenderedScreen r = render(model);
  // The editor's list: +8 the item array; the second item is the order.
  Address items = 0;
  std::array<Address, 2> orders{};
  process.memory.read(r.editors[0].orders_list + 8, std::span(reinterpret_cast<std::uint8_t*>(&items), 8));
  process.memory.read(items, std::span(reinterpret_cast<std::uint8_t*>(orders.data()), 16));
  const Address id_field = orders[1] + layout().field_offset(layout().class_vmt("TRoteamentoOrder"), "m_nProfitID");
  desktop.faults().add(Call::read_memory, Target::address(id_field), Occurrence::always(), FaultAction::short_transfer(0));
  const auto targets = find_order_edit_targets(PID);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].profit_ids, (std::vector<std::int64_t>{101, 0}));
}

TEST_F(OrderEditorsTest, NoEditorNoScreenOrNoFormsListGiveEmptyLists) {
  ScreenModel model;
  model.charts = {standard_chart(u"WINZ25")};
  render(model);
  EXPECT_TRUE(find_order_edit_targets(PID).empty());

  model.editors = {standard_editor({101}, 1.0, 0.0)};
  render(model);
  ASSERT_EQ(find_order_edit_targets(PID).size(), 1u);
  image->set_screen(0);
  detail::clear_singleton_cache();
  EXPECT_TRUE(find_order_edit_targets(PID).empty());

  TerminalImageOptions no_forms;
  no_forms.omitted_fields = {{"TScreen", {"FForms"}}};
  render(model, no_forms);
  EXPECT_TRUE(find_order_edit_targets(PID).empty());
}

}  // namespace
}  // namespace zorvane::vcl
