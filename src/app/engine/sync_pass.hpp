#pragma once
// The sync pass: the copy engine's unit of work. It reads every master of
// the host's routes, compares what it finds with the engine state, and
// reproduces on the slaves, group by group and phase by phase, what is due.
// It returns the texts of the actions it performed; any doubt ends it with
// an error (what was done stays done, and the state records it), and the
// caller then pauses copying.

#include <string>
#include <vector>

#include "app/engine/host.hpp"

namespace app::engine {

std::vector<std::string> _sync_once(CopyEngineHost& host);

}  // namespace app::engine
