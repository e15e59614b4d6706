// The window's update check: none without a server, and a server that
// never answers holds up nothing (the window opens, its passes and card
// edits go on).

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "app/tk/update_check.hpp"
#include "app/tk/tk_fixture.hpp"

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// A server that takes connections (the system's backlog does) and never
// answers; closing it refuses what waits.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class UpdateCheckTest : public TkTest {
 protected:
  std::string footer() { return app().update_var->get(); }
};

TEST_F(UpdateCheckTest, WithoutServerNoCheckAndTheFooterSaysSo) {
  const test_support::ScopedEnv no_server("VELTRANO_UPDATE_URL", "");
  add("A", 4100);
  open();
  timers.run_for(2s);
  tcl().update();
  EXPECT_EQ(footer(), "Verificação de atualizações desligada: nenhum servidor configurado.");
  EXPECT_EQ(style_of(app().update_label), "Footer.TLabel");
  EXPECT_FALSE(std::filesystem::exists(scratch / "ZorvanePrototype" / "updater.json")) << "no check was made";
}

TEST_F(UpdateCheckTest, SilentServerHoldsUpNothing) {
  SilentServer server;
  const test_support::ScopedEnv silent("VELTRANO_UPDATE_URL", server.url());
  add("A", 4100);
  add("B", 4200);
  open();
  // The window is built and its terminals detected while the check waits.
  EXPECT_EQ(app().cards().size(), 2u);
  EXPECT_EQ(footer(), tk::UPDATE_CHECKING);

  route_a_to_b();
  press(app().toggle_btn);
  ASSERT_TRUE(app().host().copy_active);
  const int passes_before = timers.fired();
  timers.run_for(3s);
  tcl().update();
  EXPECT_GE(timers.fired(), passes_before + 5) << "the copy passes go on";
  // A card edit goes through at once.
  tk::Card& slave = card(4200);
  type(slave.person_entry, "Bruna");
  EXPECT_EQ(slave.identity_var->get(), "Mesa B · Bruna");
  EXPECT_EQ(slave.model().person, "Bruna");
  EXPECT_EQ(footer(), tk::UPDATE_CHECKING) << "the check is still waiting";
  screenshot("tk-update-check-waiting");

  // The server goes away: the check ends with its failure in the footer.
  server.close();
  for (int round = 0; round < 600 && footer() == tk::UPDATE_CHECKING; ++round) {
    timers.run_for(50ms);
    std::this_thread::sleep_for(20ms);
    tcl().update();
  }
  EXPECT_EQ(footer().rfind("Falha ao verificar atualizações: ", 0), 0u) << footer();
  EXPECT_TRUE(app().host().copy_active);
}

}  // namespace
}  // namespace app::testing
