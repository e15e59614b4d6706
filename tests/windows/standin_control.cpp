// The stand-in terminals as a check outside Windows drives them, one
// command per run:
//   standin_control place <name> <buy|sell> <quantity> <price>
//       a limit order placed in the terminal titled "ProfitPro - <name>",
//       as its user does; prints "placed <profit id>"
//   standin_control pid <name>
//       the terminal's process id
//   standin_control orders <name>
//       today's orders as the terminal's memory holds them, read by the
//       program's own memory reader: one line each with Profit id, order
//       id, side, type, status, quantity, leaves and price
// Exits with 1 when the terminal is not found or refuses.

// The reader's headers name Windows values that <windows.h> defines as
// macros: they come first.
#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"

#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>

#include "standin_channel.hpp"

namespace {

HWND terminal_window(const std::string& name) {
  const std::wstring title = L"ProfitPro - " + std::wstring(name.begin(), name.end());
  return FindWindowW(nullptr, title.c_str());
}

int place(HWND window, int argc, char** argv) {
  if (argc != 6) return 2;
  const long long id =
      standin_command(window, std::string("place ") + argv[3] + " " + argv[4] + " " + argv[5]);
  if (id <= 0) {
    std::fprintf(stderr, "the terminal refused the order (%lld)\n", id);
    return 1;
  }
  std::printf("placed %lld\n", id);
  return 0;
}

DWORD process_of(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

int orders(HWND window) {
  for (const auto& account : zorvane::vcl::read_routing_snapshot(process_of(window))) {
    for (const auto& o : account.orders_today) {
      std::printf("%lld %s %d %d %d %lld %lld %.2f\n", static_cast<long long>(o.profit_id),
                  o.order_id.empty() ? "-" : o.order_id.c_str(), o.side, o.order_type, o.status,
                  static_cast<long long>(o.quantity), static_cast<long long>(o.leaves_quantity), o.price);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: standin_control place|pid|orders <name> ...\n");
    return 2;
  }
  const std::string verb = argv[1];
  const HWND window = terminal_window(argv[2]);
  if (window == nullptr) {
    std::fprintf(stderr, "no terminal named %s\n", argv[2]);
    return 1;
  }
  try {
    if (verb == "place") return place(window, argc, argv);
    if (verb == "orders") return orders(window);
    if (verb == "pid") {
      std::printf("%lu\n", static_cast<unsigned long>(process_of(window)));
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 2;
}
