#include "zorvane/vcl_reader/order_list.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <unordered_set>

#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/sim_screen_fixture.hpp"

namespace zorvane::vcl {
namespace {

using namespace platform::sim;
using platform::Hwnd;
using platform::Rect;

const std::string AMBIGUOUS = "Mais de uma Lista de Ordens aberta; seleção individual ambígua";

// The result's row, "none", or the runtime error's message.
std::string row_of(const std::function<std::optional<OrderListRowTarget>()>& call) {
  try {
    const auto row = call();
    return row ? std::to_string(row->grid_hwnd) + ":" + std::to_string(row->row_index) : "none";
  } catch (const RuntimeError& e) {
    return e.what();
  }
}

class OrderListTest : public testing::SimScreenTest {
 protected:
  std::string row(std::int64_t profit_id) { return row_of([&] { return find_order_list_row(PID, profit_id); }); }
  static std::string at(const RenderedOrderList& list, int row) {
    return std::to_string(list.grid.hwnd) + ":" + std::to_string(row);
  }
  Hwnd cover(Rect rect) {
    WindowDef desc;
    desc.pid = 99;
    desc.class_name = u"Notepad";
    desc.rect = rect;
    const Hwnd h = desktop.add_window(desc);
    desktop.bring_to_top(h);
    return h;
  }
};

TEST_F(OrderListTest, OneMatchGivesTheRowWithTheGridGeometryWithoutAScreenTest) {
  ScreenModel model;
  model.charts = {standard_chart(u"WINZ25")};
  model.order_lists = {standard_order_list({101, 102, 103})};
  model.order_lists[0].first_visible = 2;
  model.order_lists[0].last_visible = 9;
  model.order_lists[0].selected_row = 2;
  const RenderedScreen r = render(model);
  cover({0, 0, 2000, 2000});  // no screen test for a single match

  const auto found = find_order_list_row(PID, 102);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (OrderListRowTarget{PID, r.order_lists[0].grid.hwnd, 102, 1, 20, 24, 2, 9, 2}));
  EXPECT_TRUE(desktop.is_window(found->grid_hwnd));
  EXPECT_EQ(std::unordered_set<OrderListRowTarget>{*found}.count(*found), 1u);
  EXPECT_EQ(row(103), at(r.order_lists[0], 2));
  EXPECT_EQ(row(104), "none");
}

TEST_F(OrderListTest, CellTextMustBeThePlainDecimalIdInAnyColumn) {
  const struct {
    const char16_t* cell;
    std::int64_t id;
    bool matches;
  } cases[] = {
      {u"101", 101, true},       {u"0101", 101, false}, {u"101 ", 101, false}, {u" 101", 101, false},
      {u"+101", 101, false},     {u"-7", -7, true},     {u"7", -7, false},     {u"9223372036854775807", INT64_MAX, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id));
    ScreenModel model;
    model.order_lists = {standard_order_list({})};
    model.order_lists[0].cells = {SimGridCell{u"WINZ25", 0, 0, {}, 0}, SimGridCell{c.cell, 0, 3, {}, 0}};
    const RenderedScreen r = render(model);
    EXPECT_EQ(row(c.id), c.matches ? at(r.order_lists[0], 0) : "none");
  }
}

TEST_F(OrderListTest, SeveralMatchesKeepOnlyTheRowsReallyOnScreen) {
  const Rect left{100, 100, 500, 500};
  const Rect right{600, 100, 1000, 500};
  const struct Case {
    const char* name;
    Rect first, second;
    std::function<void(const RenderedScreen&)> arrange;
    int expected;  // 0 or 1: that list's row; -1 the ambiguity
  } cases[] = {
      {"both uncovered", left, right, [](const auto&) {}, -1},
      {"second covered by another window", left, right,
       [this](const auto&) { cover({600, 100, 1000, 500}); }, 0},
      {"both covered", left, right, [this](const auto&) { cover({0, 0, 1200, 600}); }, -1},
      {"second list lies under the first", left, left, [](const auto&) {}, 0},
      {"first list brought under the second", left, left,
       [this](const RenderedScreen& r) { desktop.bring_to_top(r.order_lists[1].form.hwnd); }, 1},
      {"first grid window gone", left, right,
       [this](const RenderedScreen& r) { desktop.destroy_window(r.order_lists[0].grid.hwnd); }, 1},
      {"first list hidden", left, right,
       [this](const RenderedScreen& r) { desktop.window(r.order_lists[0].form.hwnd).visible = false; },
       1},
      {"second row scrolled out of view", left, right,
       [this](const RenderedScreen& r) {
         layout().set_i32(r.order_lists[1].grid.object, "m_nFirstBitmapRow", 5);
       },
       0},
      {"second row below the grid's bottom", left, Rect{600, 100, 1000, 170}, [](const auto&) {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel model;
    model.order_lists = {standard_order_list({100, 101}, c.first), standard_order_list({101}, c.second)};
    const RenderedScreen r = render(model);
    c.arrange(r);
    const std::string expected = c.expected < 0 ? AMBIGUOUS
                                 : c.expected == 0 ? at(r.order_lists[0], 1)
                                                   : at(r.order_lists[1], 0);
    EXPECT_EQ(row(101), expected);
  }
}

// ---- the row's point with extreme grid values ----

constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();

constexpr OrderListRowTarget row_with(std::int32_t row_index, std::int32_t row_size, std::int32_t header_size,
                                      std::int32_t first_visible) {
  return OrderListRowTarget{4242, 0x1000, 101, row_index, row_size, header_size, first_visible, 0, 0};
}

struct PointCase {
  const char* name;
  Rect grid;
  OrderListRowTarget row;
  std::optional<platform::Point> point;
};

constexpr PointCase POINT_CASES[] = {
    {"ordinary row", {100, 100, 700, 500}, row_with(3, 20, 24, 1), platform::Point{170, 100 + 24 + 40 + 10}},
    {"negative row size halves down", {0, 0, 10, 10}, row_with(0, -3, 0, 0), platform::Point{70, -2}},
    {"rows down beyond 32 bits, sum back in range", {100, 100, 700, 500},
     row_with(1073741798, -2, I32_MAX, 0), platform::Point{170, 150}},
    {"every value at its extreme", {I32_MAX, I32_MAX, I32_MAX, I32_MAX},
     row_with(I32_MIN, I32_MIN, I32_MAX, I32_MAX), std::nullopt},
    {"largest product plus the largest header", {0, I32_MAX, 0, 0}, row_with(I32_MIN, I32_MIN, I32_MAX, I32_MAX),
     std::nullopt},
    {"smallest product plus the smallest header", {0, I32_MIN, 0, 0}, row_with(I32_MAX, I32_MIN, I32_MIN, I32_MIN),
     std::nullopt},
    {"header alone past the top of POINT", {0, 1, 0, 0}, row_with(0, 0, I32_MAX, 0), std::nullopt},
    {"header exactly at the top of POINT", {0, 0, 0, 0}, row_with(0, 0, I32_MAX, 0), platform::Point{70, I32_MAX}},
    {"x past the right of POINT", {I32_MAX - 69, 0, 0, 0}, row_with(0, 20, 24, 0), std::nullopt},
    {"x exactly at the right of POINT", {I32_MAX - 70, 0, 0, 0}, row_with(0, 20, 24, 0),
     platform::Point{I32_MAX, 34}},
    {"y exactly at the bottom of POINT", {0, I32_MIN, 0, 0}, row_with(0, 0, 0, 0), platform::Point{70, I32_MIN}},
    {"y one below the bottom of POINT", {0, I32_MIN, 0, 0}, row_with(0, -1, 0, 0), std::nullopt},
};

// Evaluated by the compiler as well, where a signed overflow in any step is
// an error rather than a silent wrap.
static_assert([] {
  for (const PointCase& c : POINT_CASES) {
    if (detail::row_screen_point(c.grid, c.row) != c.point) return false;
  }
  return true;
}());

TEST(OrderListRowPointTest, ExtremeGridValuesGiveThePointOrNoneWithoutOverflow) {
  for (const PointCase& c : POINT_CASES) {
    const auto got = detail::row_screen_point(c.grid, c.row);
    ASSERT_EQ(got.has_value(), c.point.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.point) << c.name << ": " << got->x << "," << got->y;
    }
  }
}

TEST_F(OrderListTest, ARowWhosePointCannotBeOnScreenLosesToTheRowThatIs) {
  const Rect left{100, 100, 500, 500};
  const Rect right{600, 100, 1000, 500};
  const struct Case {
    const char* name;
    Rect first_rect;
    std::function<void(SimOrderListForm&)> first;
    bool first_wins;
  } cases[] = {
      {"every grid value at its extreme", left,
       [](SimOrderListForm& o) {
         o.row_size = I32_MIN;
         o.header_size = I32_MAX;
         o.first_visible = I32_MAX;
         o.cells[0].row = I32_MIN;
       },
       false},
      {"header and row size at their extremes", left,
       [](SimOrderListForm& o) {
         o.row_size = I32_MAX;
         o.header_size = I32_MAX;
         o.first_visible = I32_MIN;
         o.cells[0].row = I32_MAX;
       },
       false},
      {"grid window at the right end of the screen space", {I32_MAX - 50, 100, I32_MAX, 500},
       [](SimOrderListForm&) {}, false},
      {"rows down beyond 32 bits, the point back on the grid", left,
       [](SimOrderListForm& o) {
         o.row_size = -2;
         o.header_size = I32_MAX;
         o.first_visible = 0;
         o.cells[0].row = 1073741798;  // y = 100 + 40 + header - 2 * rows - 1 = 150 + 40
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel model;
    model.order_lists = {standard_order_list({101}, c.first_rect), standard_order_list({101}, right)};
    c.first(model.order_lists[0]);
    const RenderedScreen r = render(model);
    if (c.first_wins) cover(right);
    const int row = c.first_wins ? model.order_lists[0].cells[0].row : 0;
    EXPECT_EQ(row_of([&] { return find_order_list_row(PID, 101); }),
              at(r.order_lists[c.first_wins ? 0 : 1], row));
  }
}

TEST_F(OrderListTest, MatchesOnDifferentRowsOfOneGridAreAmbiguous) {
  const struct Case {
    const char* name;
    std::vector<SimGridCell> extra;
    bool second_list;
    std::string expected;  // "row" for the id's row 0
  } cases[] = {
      {"another column of another row holds the id", {SimGridCell{u"101", 3, 2, {}, 0}}, false, AMBIGUOUS},
      {"that row scrolled out of view", {SimGridCell{u"101", 40, 2, {}, 0}}, false, AMBIGUOUS},
      {"the same with a second list showing the order", {SimGridCell{u"101", 3, 2, {}, 0}}, true, AMBIGUOUS},
      {"another column of the same row", {SimGridCell{u"101", 0, 2, {}, 0}}, false, AMBIGUOUS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel model;
    model.order_lists = {standard_order_list({101, 102, 103, 104})};
    for (const SimGridCell& cell : c.extra) model.order_lists[0].cells.push_back(cell);
    if (c.second_list) model.order_lists.push_back(standard_order_list({101}, {800, 100, 1200, 500}));
    render(model);
    EXPECT_EQ(row(101), c.expected);
  }
}

TEST_F(OrderListTest, IncompleteStructuresAreSkippedAndMissingCellFieldsRaise) {
  const struct Case {
    const char* name;
    std::function<void(SimOrderListForm&)> change;
    std::string expected;  // "row": found at row 0
  } cases[] = {
      {"grid without FSelectedRow", [](SimOrderListForm& o) { o.grid_shape.omitted_fields = {"FSelectedRow"}; }, "none"},
      {"frame without m_Grid", [](SimOrderListForm& o) { o.frame_shape.omitted_fields = {"m_Grid"}; }, "none"},
      {"form without m_OrderList", [](SimOrderListForm& o) { o.shape.omitted_fields = {"m_OrderList"}; }, "none"},
      {"form of another class", [](SimOrderListForm& o) { o.shape.class_name = "TOrderListForm"; }, "none"},
      {"cell without FValue", [](SimOrderListForm& o) { o.cells[1].shape.omitted_fields = {"FValue"}; },
       "Campo FValue ausente em célula da Lista de Ordens"},
      {"cell without FRowIndex", [](SimOrderListForm& o) { o.cells[2].shape.omitted_fields = {"FRowIndex"}; },
       "Campo FRowIndex ausente em célula da Lista de Ordens"},
      {"null cell", [](SimOrderListForm& o) { o.cells.push_back(SimGridCell{{}, 0, 0, {}, 8}); },
       "Campo FValue ausente em célula da Lista de Ordens"},
      {"complete", [](SimOrderListForm&) {}, "row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel model;
    model.order_lists = {standard_order_list({101})};
    c.change(model.order_lists[0]);
    const RenderedScreen r = render(model);
    EXPECT_EQ(row(101), c.expected == "row" ? at(r.order_lists[0], 0) : c.expected);
  }
}

TEST_F(OrderListTest, NoScreenGivesNoneAndAScreenWithoutFormsListRaises) {
  ScreenModel model;
  EXPECT_EQ(render(model).order_lists.size(), 0u);
  EXPECT_EQ(row(101), "none");
  model.order_lists = {standard_order_list({101})};
  const RenderedScreen r = render(model);
  image->set_screen(0);
  detail::clear_singleton_cache();
  EXPECT_EQ(row(101), "none");
  EXPECT_FALSE(find_order_list_cancel_button(PID, r.order_lists[0].grid.hwnd));

  TerminalImageOptions no_forms;
  no_forms.omitted_fields = {{"TScreen", {"FForms"}}};
  const RenderedScreen again = render(model, no_forms);
  EXPECT_EQ(row(101), "Campo FForms ausente em TScreen");
  EXPECT_EQ(row_of([&] {
              find_order_list_edit_button(PID, again.order_lists[0].grid.hwnd);
              return std::optional<OrderListRowTarget>();
            }),
            "Campo FForms ausente em TScreen");
}

// ---- buttons ----

// A list whose cancel button sits in `depth` nested containers, each at
// (1, 2) in its parent, the outermost at (10, 20) on the form.
SimOrderListForm nested_buttons(int depth) {
  SimOrderListForm o = standard_order_list({101});
  o.containers.clear();
  for (int i = 0; i < depth; ++i) {
    SimContainer c;
    c.parent = i - 1;
    c.left = i == 0 ? 10 : 1;
    c.top = i == 0 ? 20 : 2;
    o.containers.push_back(c);
  }
  o.cancel_button->parent = depth - 1;
  o.cancel_button->left = 4;
  o.cancel_button->top = 6;
  o.cancel_button->width = 9;
  o.cancel_button->height = 5;
  o.edit_button->parent = -1;
  return o;
}

TEST_F(OrderListTest, ButtonCentreAddsEveryContainerUpToTheForm) {
  const struct {
    int depth;
    std::optional<std::pair<std::int64_t, std::int64_t>> centre;
  } cases[] = {
      {0, std::pair<std::int64_t, std::int64_t>{4 + 4, 6 + 2}},
      {1, std::pair<std::int64_t, std::int64_t>{10 + 8, 20 + 8}},
      {8, std::pair<std::int64_t, std::int64_t>{10 + 7 + 8, 20 + 14 + 8}},
      {9, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    ScreenModel model;
    model.order_lists = {standard_order_list({100}, {0, 0, 400, 400}), nested_buttons(c.depth)};
    const RenderedScreen r = render(model);
    const auto cancel = find_order_list_cancel_button(PID, r.order_lists[1].grid.hwnd);
    ASSERT_EQ(cancel.has_value(), c.centre.has_value());
    if (cancel) {
      EXPECT_EQ(*cancel, (ButtonTarget{"CancelOrderbtn", r.order_lists[1].form.hwnd, c.centre->first,
                                       c.centre->second, true, true}));
    }
    // A button placed on the form itself.
    EXPECT_EQ(find_order_list_edit_button(PID, r.order_lists[1].grid.hwnd),
              (ButtonTarget{"EditOrderbtn", r.order_lists[1].form.hwnd, 110 + 45, 8 + 12, true, true}));
  }
}

TEST_F(OrderListTest, ButtonCentreAddsExtremeContainerOffsetsExactly) {
  const struct {
    std::int32_t container_left, container_top;
    std::int32_t left, top, width, height;  // the button's
    std::int64_t x, y;
  } cases[] = {
      {I32_MAX, I32_MAX, I32_MAX, I32_MAX, I32_MAX, I32_MAX, 20401094646, 20401094646},
      {I32_MIN, I32_MIN, I32_MIN, I32_MIN, I32_MIN, I32_MIN, -20401094656, -20401094656},
      {I32_MAX, I32_MIN, I32_MIN, I32_MAX, -1, 1, 15032385527, -15032385537},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    ScreenModel model;
    SimOrderListForm list = nested_buttons(8);
    for (SimContainer& container : list.containers) {
      container.left = c.container_left;
      container.top = c.container_top;
    }
    SimButton& button = *list.cancel_button;
    button.left = c.left;
    button.top = c.top;
    button.width = c.width;
    button.height = c.height;
    model.order_lists = {list};
    const RenderedScreen r = render(model);
    const auto cancel = find_order_list_cancel_button(PID, r.order_lists[0].grid.hwnd);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->center_x, c.x);
    EXPECT_EQ(cancel->center_y, c.y);
  }
}

TEST_F(OrderListTest, ButtonLookupsRefuseWhatTheyCannotPlace) {
  const struct Case {
    const char* name;
    std::function<void(SimOrderListForm&)> change;
    bool found;
  } cases[] = {
      {"standard", [](SimOrderListForm&) {}, true},
      {"no cancel button", [](SimOrderListForm& o) { o.cancel_button.reset(); }, false},
      {"button without FParent", [](SimOrderListForm& o) { o.cancel_button->shape.omitted_fields = {"FParent"}; }, false},
      {"button without FWidth", [](SimOrderListForm& o) { o.cancel_button->shape.omitted_fields = {"FWidth"}; }, false},
      {"container without FTop", [](SimOrderListForm& o) { o.containers[0].shape.omitted_fields = {"FTop"}; }, false},
      {"form without FHandle", [](SimOrderListForm& o) { o.shape.omitted_fields = {"FHandle"}; }, false},
      {"form without the button field", [](SimOrderListForm& o) { o.shape.omitted_fields = {"CancelOrderbtn"}; },
       false},
      {"grid without FHandle", [](SimOrderListForm& o) { o.grid_shape.omitted_fields = {"FHandle"}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel model;
    model.order_lists = {standard_order_list({101})};
    c.change(model.order_lists[0]);
    const RenderedScreen r = render(model);
    const auto cancel = find_order_list_cancel_button(PID, r.order_lists[0].grid.hwnd);
    EXPECT_EQ(cancel.has_value(), c.found);
    if (cancel) {
      EXPECT_EQ(*cancel, (ButtonTarget{"CancelOrderbtn", r.order_lists[0].form.hwnd, 55, 20, true, true}));
    }
  }
}

TEST_F(OrderListTest, ButtonFlagsAndTheGridThatNamesTheList) {
  ScreenModel model;
  model.order_lists = {standard_order_list({101}), standard_order_list({102}, {800, 100, 1200, 500})};
  model.order_lists[1].edit_button->visible = false;
  model.order_lists[1].edit_button->enabled = false;
  model.order_lists[1].cancel_button->shape.omitted_fields = {"FVisible", "FEnabled"};
  model.order_lists[1].cancel_button->visible = false;
  const RenderedScreen r = render(model);
  const Hwnd second = r.order_lists[1].grid.hwnd;
  const auto edit = find_order_list_edit_button(PID, second);
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->parent_hwnd, r.order_lists[1].form.hwnd);
  EXPECT_FALSE(edit->visible || edit->enabled);
  const auto cancel = find_order_list_cancel_button(PID, second);
  ASSERT_TRUE(cancel);
  EXPECT_TRUE(cancel->visible && cancel->enabled);
  EXPECT_EQ(find_order_list_cancel_button(PID, r.order_lists[0].grid.hwnd)->parent_hwnd, r.order_lists[0].form.hwnd);
  EXPECT_FALSE(find_order_list_cancel_button(PID, r.order_lists[0].form.hwnd));  // not a grid
  EXPECT_FALSE(find_order_list_edit_button(PID, 0x7777));
}

}  // namespace
}  // namespace zorvane::vcl
