#pragma once
// The copy session on its own: a session whose interface shows nothing,
// its files in a scratch folder, and cards put into it by hand (no terminal
// behind them).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/session/session.hpp"
#include "test_support/files.hpp"

namespace app::session::testing {

class QuietSession : public CopySession {
 public:
  explicit QuietSession(SessionSetup setup) : CopySession(std::move(setup)) {}

 protected:
  void set_status(const std::string&) override {}
  void start_polling(std::chrono::milliseconds) override {}
  void stop_polling() override {}
};

class SessionTest : public ::testing::Test {
 protected:
  explicit SessionTest(Choices choices = Choices::web())
      : session({scratch / "order_links.json", scratch / "config.json", choices,
                 {.start_line = "INÍCIO_TESTE",
                  .all_ready = "prontas",
                  .unassigned_separator = " · ",
                  .not_ready = " não liberado: ",
                  .activated_on_simulator = "ativada",
                  .activated_on_real_account = "ativada (real)"}}) {}

  // A card with roles and sources per family ("WIN", "WDO").
  TerminalCard& inject(platform::Pid pid, const std::string& alias, PerFamily<std::string> roles = {ROLE_OFF, ROLE_OFF},
                       PerFamily<std::string> sources = {}) {
    TerminalCard card;
    card.pid = pid;
    card.number = static_cast<std::int64_t>(session._card_order.size()) + 1;
    card.instance = zorvane::Instance{pid, 1, "C:\\Profit\\" + std::to_string(pid) + "\\profitpro.exe", "", pid * 16};
    card.executable = card.instance.executable;
    card.alias = alias;
    card.roles = std::move(roles);
    card.sources = std::move(sources);
    session._card_order.push_back(pid);
    return session.cards_state[pid] = std::move(card);
  }
  TerminalCard& card(platform::Pid pid) { return session.cards_state.at(pid); }
  void no_cards() {
    session.cards_state.clear();
    session._card_order.clear();
  }

  test_support::ScratchFolder scratch;
  QuietSession session;
};

}  // namespace app::session::testing
