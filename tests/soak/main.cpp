// veltrano_soak: the copy engine as the product runs it, over trading days
// (see soak.hpp for what each file holds).
//
//   veltrano_soak [--seed N] [--actions N] [--faults default|none|KIND=P,...]
//                 [--mix full|no_fills|cancels|open] [--check-every N]
//                 [--day-actions MIN-MAX] [--quiet] [--data DIR]
//
// The program's files (config.json, order_links.json, its records,
// diagnostics/) go to a temporary folder removed at the end, or to DIR,
// kept.
//
// One master (M) and five slaves (S1..S5, multipliers 1, 2, 0,5, 3 and 1)
// in both families, every terminal seeing one market after its own delay.
// A run is a sequence of trading days, each of MIN-MAX master actions
// (drawn from the seed; 300-1500 unless given). Each morning the terminals
// start as new processes (new pids, or yesterday's again), with empty
// books, Profit ids that on some seeds start again from yesterday's
// numbers, and the positions carried over or flattened; the program starts
// on yesterday's data folder, and the user detects, checks his cards (the
// plan he saved on the first day) and activates. Through the day, before
// each step the fault plan is drawn (KIND=P sets one kind's probability,
// "none" sets them all to 0); then, 0.1-2.5 s later, the master places,
// moves or cancels an order, trades at market or puts its strategy's exit
// pair on a position, or the market jumps to a standing order's price; now
// and then the user places or cancels an order of his own on a slave, some
// with exactly a standing copy's terms. The market fills, partly fills and
// triggers orders all along ("full"; "no_fills" holds the market still and
// leaves out the exits, "cancels" the moves too, "open" keeps placing and
// trading at market). At the close every working order expires, the
// program ends (shut down, or killed on some days) and the terminals close.
//
// The user does only what a real user does on what the program says: when
// copying pauses he detects again and reactivates a while later; when a
// message plainly asks him to cancel an order he does, unless it is his
// own. The judge (judge.cpp) holds the program to the invariants listed
// there and fails any pause, refused activation or hand action that no
// live fault and no rule of its table explains.
//
// Same seed, same run: the last line is a digest of the whole event log.
// Exit status 0 when every check held, 1 with the seed, the first broken
// check and the events before it, 2 for bad arguments.

#include <cstdio>
#include <exception>

#include "soak.hpp"

int main(int argc, char** argv) {
  soak::Arguments arguments;
  try {
    arguments = soak::parse_arguments(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrano_soak: %s\n", e.what());
    return 2;
  }
  try {
    soak::Soak run(arguments);
    return run.run();
  } catch (const std::exception& e) {
    std::printf("\nFAILED, seed %llu: %s\n", static_cast<unsigned long long>(arguments.seed), e.what());
    return 1;
  }
}
