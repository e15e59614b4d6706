#include "zorvane/msaa.hpp"

#include <gtest/gtest.h>

#include "platform/win_constants.hpp"
#include "sim_fixture.hpp"
#include "zorvane/support/errors.hpp"

namespace zorvane {
namespace {

using platform::Hwnd;
using platform::sim::AccObject;
using platform::sim::Call;
using platform::sim::ComApartment;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::Target;
using namespace platform::win;

class Msaa : public testing::SimDesktopTest {
 protected:
  Hwnd menu = 0;
  std::shared_ptr<AccObject> root = std::make_shared<AccObject>();

  void SetUp() override {
    const Hwnd main = add_terminal(50, 777, u"ProfitPro - Conta");
    (void)main;
    menu = desktop.add_top_level(50, u"TTBXPopupWindow", u"");
    desktop.window(menu).accessible = root;
  }

  void TearDown() override {
    // Every reference handed out was released, and COM is as it was.
    EXPECT_EQ(desktop.live_com_references(), 0);
    EXPECT_EQ(desktop.unbalanced_co_uninitialize_calls(), 0);
  }

  // The error's message and kind; "" and "" when the call returned.
  std::pair<std::string, std::string> run(std::string_view caption) {
    try {
      execute_exact_menu_action(menu, caption);
      return {"", ""};
    } catch (const Error& e) {
      return {e.what(), e.kind_name()};
    }
  }
};

TEST_F(Msaa, CaptionMatchesIgnoringAmpersandsSpacesAndCase) {
  struct Case {
    std::u16string item;
    std::string caption;
    bool invoked;
  };
  const Case cases[] = {
      {u"Cancelar Ordem", "&Cancelar Ordem", true},      {u"Cancelar Ordem", "cancelar ordem", true},
      {u"&Cancelar Ordem", "Cancelar Ordem", true},      {u"  Cancelar Ordem\t", " Cancelar Ordem ", true},
      {u"EDITAR ORDEM", "Editar ordem", true},           {u"Cancelar Operação", "CANCELAR OPERAÇÃO", true},
      {u"Cancelar Ordem(s)", "Cancelar Ordem", false},   {u"Cancelar Ordem", "Cancelar Ordem(s)", false},
  };
  for (const Case& c : cases) {
    root = std::make_shared<AccObject>();
    root->add_item(u"Editar");
    const std::int32_t id = root->add_item(c.item);
    desktop.window(menu).accessible = root;
    const auto before = desktop.default_actions().size();
    const auto [message, kind] = run(c.caption);
    const auto actions = desktop.default_actions();
    if (c.invoked) {
      EXPECT_EQ(message, "") << c.caption;
      ASSERT_EQ(actions.size(), before + 1) << c.caption;
      EXPECT_EQ(actions.back().object_id, root->id());
      EXPECT_EQ(actions.back().child_id, id);
    } else {
      EXPECT_EQ(kind, "AccessibleActionUnavailable") << c.caption;
      EXPECT_EQ(actions.size(), before) << c.caption;
    }
  }
}

TEST_F(Msaa, RefusesBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::function<void(platform::sim::Desktop&, Hwnd, AccObject&)> fault;
    std::string message;
    bool accessibility_touched;
  };
  const Case cases[] = {
      {"COM cannot be initialised",
       [](auto& d, Hwnd, auto&) {
         d.faults().add(Call::co_initialize, Target::any(), Occurrence::always(),
                        FaultAction::fail(static_cast<std::uint32_t>(E_OUTOFMEMORY)));
       },
       "Falha ao inicializar acessibilidade COM", false},
      {"interface definitions missing",
       [](auto& d, Hwnd, auto&) {
         d.faults().add(Call::accessibility_interfaces, Target::any(), Occurrence::always(), FaultAction::fail());
       },
       "Acessibilidade do Windows indisponível", false},
      {"menu already closed", [](auto& d, Hwnd h, auto&) { d.destroy_window(h); }, "Menu de ordem já foi fechado",
       false},
      {"another window class", [](auto& d, Hwnd h, auto&) { d.window(h).class_name = u"TPopupMenu"; },
       "Janela não é o menu de ordem esperado", false},
      {"class in another letter case", [](auto& d, Hwnd h, auto&) { d.window(h).class_name = u"ttbxpopupwindow"; },
       "Janela não é o menu de ordem esperado", false},
      {"no accessible object",
       [](auto& d, Hwnd h, auto&) {
         d.faults().add(Call::accessible_object_from_window, Target::window(h), Occurrence::always(),
                        FaultAction::fail(static_cast<std::uint32_t>(E_FAIL)));
       },
       "Menu não expõe os itens para acessibilidade", true},
      {"null accessible object", [](auto& d, Hwnd h, auto&) { d.window(h).accessible = nullptr; },
       "Menu não expõe os itens para acessibilidade", true},
      {"item absent", [](auto&, Hwnd, auto& r) { r.add_item(u"Editar Ordem"); },
       "Item 'Cancelar Ordem' não foi identificado uma única vez no menu (0)", true},
      {"item disabled", [](auto&, Hwnd, auto& r) { r.add_item(u"Cancelar Ordem", 0x1); },
       "Item 'Cancelar Ordem' não foi identificado uma única vez no menu (0)", true},
      {"item twice",
       [](auto&, Hwnd, auto& r) {
         r.add_item(u"Cancelar Ordem");
         r.add_item(u"&Cancelar ordem");
       },
       "Item 'Cancelar Ordem' não foi identificado uma única vez no menu (2)", true},
      {"not a menu item", [](auto&, Hwnd, auto& r) { r.add_item(u"Cancelar Ordem", 0, 43); },
       "Item 'Cancelar Ordem' não foi identificado uma única vez no menu (0)", true},
  };
  for (const Case& c : cases) {
    platform::sim::Desktop fresh;
    platform::ScopedApi scope(fresh);
    fresh.add_process(50, u"C:\\p\\profitpro.exe", 777);
    const Hwnd popup = fresh.add_top_level(50, u"TTBXPopupWindow", u"");
    auto tree = std::make_shared<AccObject>();
    fresh.window(popup).accessible = tree;
    c.fault(fresh, popup, *tree);
    try {
      execute_exact_menu_action(popup, "Cancelar Ordem");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const AccessibleActionUnavailable& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
      if (std::string(c.name) == "interface definitions missing") {
        EXPECT_TRUE(e.cause()) << c.name;
      }
    }
    EXPECT_TRUE(fresh.default_actions().empty()) << c.name;
    EXPECT_EQ(fresh.accessible_calls() > 0, c.accessibility_touched) << c.name;
    EXPECT_EQ(fresh.live_com_references(), 0) << c.name;
    // COM is uninitialised exactly when this call initialised it.
    EXPECT_EQ(fresh.co_uninitialize_calls(), std::string(c.name) == "COM cannot be initialised" ? 0 : 1) << c.name;
    EXPECT_EQ(fresh.com_apartment(), ComApartment::none) << c.name;
  }
}

TEST_F(Msaa, FailedDefaultActionIsUncertainNeverUnavailable) {
  platform::sim::AccProps item;
  item.name = u"Cancelar Ordem";
  item.role = 12;
  item.default_action_result = E_FAIL;
  root->add_element(item);
  try {
    execute_exact_menu_action(menu, "Cancelar Ordem");
    ADD_FAILURE() << "no error";
  } catch (const AccessibleActionUnavailable&) {
    ADD_FAILURE() << "reported as Unavailable";
  } catch (const AccessibleActionUncertain& e) {
    EXPECT_STREQ(e.what(), "Profit não confirmou a ação de acessibilidade");
    EXPECT_TRUE(e.cause());
  }
  EXPECT_EQ(desktop.default_actions().size(), 1u);
  EXPECT_EQ(desktop.co_uninitialize_calls(), 1);
}

TEST_F(Msaa, MissingOleaccIsAnOsErrorOfNeitherKind) {
  root->add_item(u"Cancelar Ordem");
  desktop.faults().add(Call::load_oleacc, Target::any(), Occurrence::always(), FaultAction::fail(126));
  try {
    execute_exact_menu_action(menu, "Cancelar Ordem");
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError&) {
    ADD_FAILURE() << "reported as an accessibility refusal";
  } catch (const OsError& e) {
    EXPECT_EQ(e.code(), 126);
  }
  EXPECT_TRUE(desktop.default_actions().empty());
  EXPECT_EQ(desktop.co_uninitialize_calls(), 1);
}

TEST_F(Msaa, ComApartmentOfTheThreadIsLeftAsItWas) {
  struct Case {
    ComApartment before;
    int uninitialize_calls;
  };
  const Case cases[] = {{ComApartment::none, 1}, {ComApartment::sta, 1}, {ComApartment::mta, 0}};
  for (const Case& c : cases) {
    for (const bool succeeds : {true, false}) {
      platform::sim::Desktop fresh;
      platform::ScopedApi scope(fresh);
      fresh.add_process(50, u"C:\\p\\profitpro.exe", 777);
      const Hwnd popup = fresh.add_top_level(50, u"TTBXPopupWindow", u"");
      auto tree = std::make_shared<AccObject>();
      tree->add_item(succeeds ? u"Cancelar Ordem" : u"Editar Ordem");
      fresh.window(popup).accessible = tree;
      fresh.set_com_apartment(c.before);
      try {
        execute_exact_menu_action(popup, "Cancelar Ordem");
        EXPECT_TRUE(succeeds);
      } catch (const AccessibleActionUnavailable&) {
        EXPECT_FALSE(succeeds);
      }
      EXPECT_EQ(fresh.co_uninitialize_calls(), c.uninitialize_calls);
      EXPECT_EQ(fresh.com_apartment(), c.before);
      EXPECT_EQ(fresh.unbalanced_co_uninitialize_calls(), 0);
    }
  }
}

// A chain of `levels` objects below the root; returns the deepest.
std::shared_ptr<AccObject> chain(AccObject& root, int levels) {
  AccObject* parent = &root;
  std::shared_ptr<AccObject> last;
  for (int i = 0; i < levels; ++i) {
    last = std::make_shared<AccObject>();
    parent->add_object(last);
    parent = last.get();
  }
  return last;
}

TEST_F(Msaa, WalkStopsAtItsDepthAndChildCountLimits) {
  struct Case {
    const char* name;
    std::function<void(AccObject&)> build;
    std::size_t found;
  };
  const Case cases[] = {
      {"element at depth 5", [](AccObject& r) { chain(r, 4)->add_item(u"Cancelar Ordem"); }, 1},
      {"element at depth 6", [](AccObject& r) { chain(r, 5)->add_item(u"Cancelar Ordem"); }, 0},
      {"object item at depth 5",
       [](AccObject& r) {
         auto o = chain(r, 5);
         o->self.name = u"Cancelar Ordem";
         o->self.role = 12;
       },
       1},
      {"child count 0", [](AccObject& r) {
         r.add_item(u"Cancelar Ordem");
         r.reported_child_count = 0;
       }, 0},
      {"child count 101", [](AccObject& r) {
         for (int i = 0; i < 100; ++i) r.add_item(u"Outro");
         r.add_item(u"Cancelar Ordem");
       }, 0},
      {"child count 100", [](AccObject& r) {
         for (int i = 0; i < 99; ++i) r.add_item(u"Outro");
         r.add_item(u"Cancelar Ordem");
       }, 1},
      {"fewer children obtained (S_FALSE)", [](AccObject& r) {
         r.add_item(u"Cancelar Ordem");
         r.add_item(u"Cancelar Ordem");
         r.obtained_limit = 1;
       }, 1},
      {"children call fails", [](AccObject& r) {
         r.add_item(u"Cancelar Ordem");
         r.children_result = E_FAIL;
       }, 0},
      {"child count unreadable", [](AccObject& r) {
         r.add_item(u"Cancelar Ordem");
         r.child_count_result = E_FAIL;
       }, 0},
  };
  for (const Case& c : cases) {
    platform::sim::Desktop fresh;
    platform::ScopedApi scope(fresh);
    fresh.add_process(50, u"C:\\p\\profitpro.exe", 777);
    const Hwnd popup = fresh.add_top_level(50, u"TTBXPopupWindow", u"");
    auto tree = std::make_shared<AccObject>();
    c.build(*tree);
    fresh.window(popup).accessible = tree;
    try {
      execute_exact_menu_action(popup, "Cancelar Ordem");
      EXPECT_EQ(c.found, 1u) << c.name;
    } catch (const AccessibleActionUnavailable& e) {
      EXPECT_EQ(e.what(), "Item 'Cancelar Ordem' não foi identificado uma única vez no menu (" +
                              std::to_string(c.found) + ")")
          << c.name;
    }
    EXPECT_EQ(fresh.default_actions().size(), c.found == 1 ? 1u : 0u) << c.name;
    EXPECT_EQ(fresh.live_com_references(), 0) << c.name;
  }
}

TEST_F(Msaa, SharedObjectsAreWalkedOnceAndCyclesEnd) {
  auto shared = std::make_shared<AccObject>();
  shared->add_item(u"Cancelar Ordem");
  shared->add_object(shared);  // refers to itself
  root->add_object(shared);
  root->add_object(shared);
  EXPECT_EQ(run("Cancelar Ordem"), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(desktop.default_actions().size(), 1u);
  shared->children.clear();  // the test's own cycle, or the tree never ends
}

// A released object's interface pointer value may come back for another
// object in a later branch; that object must still be walked.
TEST_F(Msaa, ReusedPointerValueDoesNotHideALaterBranch) {
  struct Case {
    const char* name;
    bool item_at_top;
    std::size_t found;
  };
  const Case cases[] = {
      {"item only in the later branch", false, 1},
      {"same item at the top and in the later branch", true, 2},
  };
  for (const Case& c : cases) {
    root = std::make_shared<AccObject>();
    if (c.item_at_top) root->add_item(u"Cancelar Ordem");
    chain(*root, 2)->add_item(u"Outro");           // walked first, then released
    chain(*root, 2)->add_item(u"Cancelar Ordem");  // its objects may get the freed value
    desktop.window(menu).accessible = root;
    const auto before = desktop.default_actions().size();
    const auto [message, kind] = run("Cancelar Ordem");
    if (c.found == 1) {
      EXPECT_EQ(message, "") << c.name;
      EXPECT_EQ(desktop.default_actions().size(), before + 1) << c.name;
    } else {
      EXPECT_EQ(message, "Item 'Cancelar Ordem' não foi identificado uma única vez no menu (2)") << c.name;
      EXPECT_EQ(desktop.default_actions().size(), before) << c.name;
    }
  }
}

TEST_F(Msaa, FailedReadsNarrowTheSearchWithoutEndingIt) {
  struct Case {
    const char* name;
    std::function<void(platform::sim::AccProps&)> spoil;
  };
  const Case cases[] = {
      {"name unreadable", [](auto& p) { p.name_result = E_FAIL; }},
      {"role unreadable", [](auto& p) { p.role_result = E_FAIL; }},
      {"role not an integer", [](auto& p) { p.role_not_i4 = true; }},
      {"state unreadable", [](auto& p) { p.state_result = E_FAIL; }},
  };
  for (const Case& c : cases) {
    root = std::make_shared<AccObject>();
    platform::sim::AccProps spoiled;
    spoiled.name = u"Cancelar Ordem";
    spoiled.role = 12;
    c.spoil(spoiled);
    root->add_element(spoiled);
    auto sub = std::make_shared<AccObject>();
    root->add_object(sub).query_interface_fails = true;  // abandoned entry
    const std::int32_t good = root->add_item(u"Cancelar Ordem");
    desktop.window(menu).accessible = root;
    EXPECT_EQ(run("Cancelar Ordem").first, "") << c.name;
    EXPECT_EQ(desktop.default_actions().back().child_id, good) << c.name;
  }
}

TEST_F(Msaa, NamelessItemCountsAsEmptyTextAndOtherChildKindsAreIgnored) {
  platform::sim::AccProps nameless;
  nameless.role = 12;
  root->add_other(platform::Variant::VT_BSTR);
  const std::int32_t id = root->add_element(nameless);
  EXPECT_EQ(run(" & ").first, "");
  EXPECT_EQ(desktop.default_actions().back().child_id, id);
}

TEST_F(Msaa, RefusalQuotesTheCaptionAsGiven) {
  struct Case {
    std::string caption;
    std::string quoted;
  };
  const Case cases[] = {
      {"Cancelar Ordem(s)", "'Cancelar Ordem(s)'"},
      {"Ação d'ordem", "\"Ação d'ordem\""},
      {"a'b\"c", "'a\\'b\"c'"},
      {"barra\\invertida", "'barra\\\\invertida'"},
      {"&Editar\tOrdem\n", "'&Editar\\tOrdem\\n'"},
      {"x\x01y\u00a0z", "'x\\x01y\\xa0z'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.caption).first, "Item " + c.quoted + " não foi identificado uma única vez no menu (0)");
  }
}

}  // namespace
}  // namespace zorvane
