#pragma once
// Price and stop edits of a sync pass: when a master moves a pending order,
// every linked slave order is proved to be exactly what its link describes,
// then each one not yet at the new values is moved through the slave
// terminal's own order editor, and the links follow.

#include "app/engine/group_pass.hpp"

namespace app::engine::detail {

// Verifies every linked slave order of the group before it edits any.
// Throws RuntimeError with the texts of messages.hpp for an order changed
// without complete links, a link whose master identity differs, a linked
// slave order that is not open or whose terms or prices diverge; "Editar
// {label} PID {pid}: {message}" after the other edits were recorded; a slave
// read's own error; the links file's and the log's errors.
void edit_linked_orders(GroupPass& g);

}  // namespace app::engine::detail
