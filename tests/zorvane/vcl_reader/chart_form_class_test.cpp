#include "zorvane/vcl_reader/chart_form_class.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/sim_screen_fixture.hpp"

namespace zorvane::vcl {
namespace {

using namespace platform::sim;

class FormInspectionTest : public testing::SimScreenTest {
 protected:
  Instance instance(const RenderedScreen& r) {
    return Instance{PID, 1, "C:\\Profit\\profitchart.exe", "ProfitPro - Conta", r.main_window};
  }
  std::string inspect(const RenderedScreen& r) {
    try {
      return inspect_form_class(instance(r));
    } catch (const RuntimeError& e) {
      return std::string("error: ") + e.what();
    }
  }
};

TEST_F(FormInspectionTest, ObjectBehindTheFirstChartWindowIsNamedThroughItsDelphiProperty) {
  const std::string ambiguous = "error: Identidade do objeto Delphi ambígua";
  const struct Case {
    const char* name;
    std::function<void(ScreenModel&)> change;
    std::function<void(const RenderedScreen&)> after;
    std::string expected;
  } cases[] = {
      {"one chart", [](ScreenModel&) {}, nullptr, "TKoTMDIForm"},
      {"an atom property beside it is ignored",
       [](ScreenModel& m) { m.charts[0].atom_properties = {{0xC0DE, 0x12345678}, {0x0042, 0x7}}; }, nullptr,
       "TKoTMDIForm"},
      {"only the first chart is examined",
       [](ScreenModel& m) {
         m.charts.push_back(standard_chart(u"WDOF26"));
         m.charts[1].object_property = false;
       },
       nullptr, "TKoTMDIForm"},
      {"no chart window", [](ScreenModel& m) { m.charts.clear(); }, nullptr,
       "error: Formulário de gráfico não encontrado"},
      {"no Delphi property", [](ScreenModel& m) { m.charts[0].object_property = false; }, nullptr, ambiguous},
      {"only an atom property",
       [](ScreenModel& m) {
         m.charts[0].object_property = false;
         m.charts[0].atom_properties = {{0xC0DE, 0x20000000000}};
       },
       nullptr, ambiguous},
      {"a lower-case delphi property only",
       [](ScreenModel& m) {
         m.charts[0].object_property = false;
         m.charts[0].extra_properties = {{u"delphi00001092", 0x20000000000}};
       },
       nullptr, ambiguous},
      {"two Delphi properties with the same address", nullptr,
       [this](const RenderedScreen& r) {
         desktop.window(r.charts[0].form.hwnd).properties.emplace_back(u"DelphiX", r.charts[0].form.object);
       },
       ambiguous},
      {"object of a class derived under another name",
       [](ScreenModel& m) { m.charts[0].shape.class_name = "TKoTMDIFormEx"; },
       [this](const RenderedScreen& r) {
         desktop.window(r.charts[0].form.hwnd).class_name = u"TKoTMDIForm";
       },
       "error: Classe Delphi inesperada"},
      {"address no longer readable",
       [](ScreenModel& m) {
         m.charts[0].object_property = false;
         m.charts[0].extra_properties = {{u"Delphi00001092", 0x6000000000}};
       },
       nullptr, "error: Classe Delphi inesperada"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel model;
    model.charts = {standard_chart(u"WINZ25")};
    model.order_lists = {standard_order_list({101})};
    if (c.change) c.change(model);
    const RenderedScreen r = render(model);
    if (c.after) c.after(r);
    EXPECT_EQ(inspect(r), c.expected);
  }
}

TEST_F(FormInspectionTest, RefusalsOfTheInventoryAndTheReaderPassThrough) {
  ScreenModel model;
  model.charts = {standard_chart(u"WINZ25")};
  const RenderedScreen r = render(model);
  Instance restarted = instance(r);
  restarted.started = 2;
  EXPECT_THROW(inspect_form_class(restarted), RuntimeError);
  EXPECT_EQ(desktop.handles_opened(), desktop.handles_closed());

  // Query only, as Windows lets a program at the user's level into one run
  // as administrator: the identity check passes, reading does not.
  process.allowed_access = 0x1000;
  EXPECT_EQ(inspect(r),
            "error: Leitura do processo Profit PID 4242 indisponível: o Profit está sendo executado como "
            "administrador; execute o Veltrano com o mesmo nível de permissão do Profit");
}

}  // namespace
}  // namespace zorvane::vcl
