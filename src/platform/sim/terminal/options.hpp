#pragma once
// How a simulated terminal behaves: its timing on the virtual clock and the
// switches that make it misbehave the ways the real one can. Plain data; a
// scenario gives them per terminal and a test may change them while it runs
// (Terminal::options()).

#include <chrono>
#include <cstdint>

namespace platform::sim {

struct TerminalTiming {
  // Each posted message (input too) is handled this long after it arrives.
  std::chrono::nanoseconds min_message_delay = std::chrono::milliseconds(10);
  std::chrono::nanoseconds max_message_delay = std::chrono::milliseconds(30);
  std::uint64_t seed = 1;  // of the message delays
  // A ticket click's order shows this long after the click is handled.
  std::chrono::nanoseconds ack_delay = std::chrono::milliseconds(100);
  // The broker's order id arrives this long after the order shows (0: with it).
  std::chrono::nanoseconds id_delay = std::chrono::milliseconds(0);
  // Market orders and ZERO move the net this long after the order shows.
  std::chrono::nanoseconds fill_delay = std::chrono::milliseconds(0);
  // An edit or a cancel is accepted (or rejected) this long after it is sent.
  std::chrono::nanoseconds edit_delay = std::chrono::milliseconds(100);
  std::chrono::nanoseconds cancel_delay = std::chrono::milliseconds(100);
  // A pop-up menu shows this long after the right click is handled.
  std::chrono::nanoseconds popup_delay = std::chrono::milliseconds(0);
  // The order editor's window opens this long after "Editar Ordem"; its
  // orders bind and its values load later still.
  std::chrono::nanoseconds editor_open_delay = std::chrono::milliseconds(30);
  std::chrono::nanoseconds editor_bind_delay = std::chrono::milliseconds(0);
  std::chrono::nanoseconds editor_load_delay = std::chrono::milliseconds(0);
  // The confirmation dialog opens this long after the submit.
  std::chrono::nanoseconds dialog_delay = std::chrono::milliseconds(30);
};

enum class PopupMode : std::uint8_t {
  normal,
  none,         // a right click opens nothing
  late,         // the menu shows late_popup_delay after the right click
  two_at_once,  // two menus open for one right click
  hidden,       // the menu's window exists but is not visible
};

enum class DialogMode : std::uint8_t {
  normal,
  stays_visible,       // after OK the dialog stays visible dialog_linger longer
  times_out,           // OK is not answered in time, yet the change is applied later
  never_appears,       // the submit waits for a dialog that never comes: nothing changes
};

enum class OrderListSort : std::uint8_t {
  by_placement,  // a new order's row goes below the others
  newest_first,  // a new order's row goes on top, the others move down
  by_price,      // highest price on top: an edit can move a row
};

struct TerminalSwitches {
  // ---- the ticket ----
  // Disabled or hidden speed buttons do not fire (the VCL's hit-test skips them).
  bool ignore_disabled_buttons = true;
  // A test device: a click posted from a thread outside the DPI-unaware
  // context has its coordinates divided by dpi_scale, so it misses (real
  // Windows does not rewrite posted coordinates; a DPI-aware poster would
  // have computed scaled ones).
  bool strict_dpi = false;
  double dpi_scale = 1.5;
  // ---- markers ----
  // While the main window is minimised a moved marker keeps its old text
  // area (rather than (0, 0, 0, 0)) until a repaint.
  bool stale_until_repaint = false;
  // The first paint request after a change paints nothing.
  bool first_paint_ignored = false;
  // The marker menu's items ("Editar Ordem", "Cancelar Ordem(s)").
  bool marker_edit_enabled = true;
  bool marker_cancel_enabled = true;
  // ---- pop-up menus ----
  PopupMode popups = PopupMode::normal;
  std::chrono::nanoseconds late_popup_delay = std::chrono::seconds(2);
  bool escape_ignored = false;
  // ---- the Order List ----
  // A right click selects the row below the one under the point.
  bool wrong_row_selected = false;
  OrderListSort order_list_sort = OrderListSort::by_placement;
  // The row menu's "Cancelar Ordem" and "Editar Ordem", for an open order.
  bool order_list_cancel_enabled = true;
  bool order_list_edit_enabled = true;
  // ---- the editor and the confirmation dialog ----
  bool editor_stays_open = false;
  bool confirm_edits = false;    // EditarButton opens the confirmation dialog
  bool confirm_cancels = false;  // a cancel from a menu or btnCancel does too
  DialogMode dialog = DialogMode::normal;
  std::chrono::nanoseconds dialog_linger = std::chrono::milliseconds(300);
  std::chrono::nanoseconds ok_enabled_after = std::chrono::milliseconds(0);  // OK starts disabled this long
  bool ok_with_ampersand = false;                   // "&OK" rather than "OK"
  bool decoy_static_ok = false;                     // a visible, enabled static "OK" beside the button
  bool decoy_disabled_ok = false;                   // a second, disabled "OK" button
  // BM_CLICK does nothing while the dialog is not the active (foreground)
  // window, as Windows documents; WM_COMMAND (BN_CLICKED) from the button
  // still presses it.
  bool ok_click_needs_active_dialog = false;
};

struct TerminalOptions {
  TerminalTiming timing;
  TerminalSwitches switches;
};

}  // namespace platform::sim
