#pragma once
// Cancellations of a sync pass: a master order that was cancelled, or that
// became an exit order of the terminal's own strategy, has its linked slave
// orders cancelled; a master order that filled has what its copies still
// hold cancelled once their fill's grace is over (fill_grace.hpp); links
// whose slave order is no longer open are dropped; then the master's
// tracked orders are checked for changes that copying cannot follow.

#include "app/engine/group_pass.hpp"

namespace app::engine::detail {

// Reads the group's background-first setting, once, even when nothing is
// due. Throws RuntimeError "Ordem vinculada {id} não foi identificada para
// cancelar" (nothing of the group changed yet) and "Cancelar {label} PID
// {pid}: {message}" after the other cancels were recorded; a slave read's
// own error; the links file's and the log's errors.
void cancel_linked_orders(GroupPass& g);

// RuntimeError when a tracked open order of the master changed its open
// quantity otherwise than by trading, or its stop price while it is no
// stop order.
void check_tracked_orders(const GroupPass& g);

}  // namespace app::engine::detail
