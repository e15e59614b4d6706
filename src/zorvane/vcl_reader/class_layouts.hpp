#pragma once
// The class layouts (class name, merged field map) of each terminal run,
// shared by every reader that asks for them (ClassLayouts::shared). A
// terminal's classes are part of its image and do not change while it runs,
// so a layout read once serves the rest of the run; keyed by process run
// and VMT address, so a restarted terminal (new creation time) never meets
// the layouts of its previous run. Only successes are kept: a name that
// could not be read, or a map whose walk met a failed read, is read again by
// the next reader.
//
// One plain lock, held for a single lookup or store, never across a read of
// the terminal's memory.

#include <memory>
#include <optional>
#include <string>

#include "zorvane/vcl_reader/process_reader.hpp"

namespace zorvane::vcl::detail {

std::optional<std::string> shared_class_name(const ProcessRun& run, Address vmt);
void store_class_name(const ProcessRun& run, Address vmt, const std::string& name);

// Null when the run has no complete map for the VMT.
std::shared_ptr<const FieldMap> shared_fields(const ProcessRun& run, Address vmt);
void store_fields(const ProcessRun& run, Address vmt, std::shared_ptr<const FieldMap> fields);

// Forgets every run's layouts.
void clear_layout_cache();

}  // namespace zorvane::vcl::detail
