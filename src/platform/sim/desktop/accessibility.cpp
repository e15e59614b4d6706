#include "platform/sim/desktop/accessibility.hpp"

#include <atomic>

namespace platform::sim {
namespace {
std::atomic<std::uint64_t> next_object_id{0x5000};
}  // namespace

AccObject::AccObject() : id_(next_object_id += 0x10) {}

std::int32_t AccObject::add_item(std::u16string name, std::int32_t state, std::int32_t role) {
  AccProps props;
  props.name = std::move(name);
  props.role = role;
  props.state = state;
  return add_element(std::move(props));
}

std::int32_t AccObject::add_element(AccProps props) {
  AccChild child;
  child.kind = AccChild::Kind::element;
  child.child_id = next_child_id_++;
  child.props = std::move(props);
  children.push_back(std::move(child));
  return children.back().child_id;
}

AccChild& AccObject::add_object(std::shared_ptr<AccObject> object) {
  AccChild child;
  child.kind = AccChild::Kind::object;
  child.object = std::move(object);
  children.push_back(std::move(child));
  return children.back();
}

void AccObject::add_other(std::uint16_t vt) {
  AccChild child;
  child.kind = AccChild::Kind::other;
  child.vt = vt;
  children.push_back(std::move(child));
}

const AccProps* AccObject::element(std::int32_t child_id) const {
  for (const auto& c : children)
    if (c.kind == AccChild::Kind::element && c.child_id == child_id) return &c.props;
  return nullptr;
}

}  // namespace platform::sim
