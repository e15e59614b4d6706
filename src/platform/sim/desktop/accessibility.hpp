#pragma once
// Accessibility trees of the simulated desktop: accessible objects with
// simple elements (VT_I4 children) and child objects (VT_DISPATCH), the
// answers of every read and of the default action (failures included), and
// what a default action does. They answer on their window's UI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win_api.hpp"

namespace platform::sim {

// What get_accName/Role/State and accDoDefaultAction answer for one node.
struct AccProps {
  std::optional<std::u16string> name;  // none: a null BSTR
  std::int32_t role = 0;
  std::int32_t state = 0;
  HResult name_result = 0;
  HResult role_result = 0;
  HResult state_result = 0;
  bool role_not_i4 = false;  // the role comes back as a BSTR
  HResult default_action_result = 0;
};

class AccObject;

struct AccChild {
  enum class Kind { element, object, other };
  Kind kind = Kind::element;
  std::int32_t child_id = 0;          // element: its id
  AccProps props;                     // element: its answers
  std::shared_ptr<AccObject> object;  // object: the child object
  bool query_interface_fails = false; // object: the IDispatch is no IAccessible
  std::uint16_t vt = 0;               // other: the VARIANT type
};

class AccObject {
 public:
  AccProps self;
  std::vector<AccChild> children;
  // What get_accChildCount reports; by default the number of children.
  std::optional<std::int32_t> reported_child_count;
  HResult child_count_result = 0;
  // AccessibleChildren: a forced result, and a cap on the entries filled.
  std::optional<HResult> children_result;
  std::optional<std::int32_t> obtained_limit;
  // Run on the window's UI thread when a default action on this object (or
  // one of its elements, by child id) succeeds.
  std::function<void(std::int32_t child_id)> on_default_action;

  AccObject();
  std::uint64_t id() const { return id_; }

  // A menu item element (role 12) with the next child id; returns the id.
  std::int32_t add_item(std::u16string name, std::int32_t state = 0, std::int32_t role = 12);
  std::int32_t add_element(AccProps props);
  AccChild& add_object(std::shared_ptr<AccObject> object);
  void add_other(std::uint16_t vt);

  const AccProps* element(std::int32_t child_id) const;

 private:
  std::uint64_t id_;
  std::int32_t next_child_id_ = 1;
};

}  // namespace platform::sim
