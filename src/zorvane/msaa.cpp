#include "zorvane/msaa.hpp"

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/win_api.hpp"
#include "platform/win_constants.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/text.hpp"
#include "zorvane/support/utf16.hpp"
#include "zorvane/support/utf8.hpp"

namespace zorvane {
namespace {

using platform::Accessible;
using platform::HResult;
using platform::Variant;

using platform::win::COINIT_APARTMENTTHREADED;
using platform::win::RPC_E_CHANGED_MODE;
using platform::win::S_FALSE;
using platform::win::S_OK;
constexpr std::u16string_view MENU_CLASS = u"TTBXPopupWindow";
constexpr std::int32_t CLASS_BUFFER_UNITS = 80;
using platform::win::OBJID_CLIENT;
using platform::win::ROLE_SYSTEM_MENUITEM;
using platform::win::STATE_SYSTEM_UNAVAILABLE;
constexpr std::int32_t CHILDID_SELF = 0;
constexpr int MAX_EXPANDED_DEPTH = 5;  // nodes at this depth are tested, not expanded
constexpr std::int32_t MAX_CHILDREN = 100;

bool failed(HResult hr) { return hr < 0; }

// Uninitialises COM at the end of the call when this call's CoInitializeEx
// returned S_OK or S_FALSE; after RPC_E_CHANGED_MODE the thread's own
// apartment is left alone.
class ComScope {
 public:
  explicit ComScope(HResult result) : balanced_(result == S_OK || result == S_FALSE) {}
  ~ComScope() {
    if (balanced_) platform::api().co_uninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool balanced_;
};

std::string normalise(std::string_view caption) {
  std::string without_marks;
  for (char c : caption)
    if (c != '&') without_marks.push_back(c);
  return text::casefold(text::trim(without_marks));
}

bool printable(char32_t c) {
  // Python's str.isprintable for the characters a caption can hold: control
  // characters, separators other than the space, format characters,
  // surrogates, private use and non-characters are not printable.
  if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) return false;
  if (c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x2064))
    return false;
  if (c == 0x3000 || c == 0xFEFF || c == 0x061C || c == 0x180E || (c >= 0x2066 && c <= 0x206F)) return false;
  if ((c >= 0xD800 && c <= 0xF8FF) || (c & 0xFFFE) == 0xFFFE || c >= 0xF0000) return false;
  return true;
}

// The caption as Python's repr writes a text literal.
std::string quoted(std::string_view caption) {
  const std::u32string cps = utf8::decode(caption);
  const bool has_single = caption.find('\'') != std::string_view::npos;
  const bool has_double = caption.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  static constexpr char HEX[] = "0123456789abcdef";
  for (char32_t c : cps) {
    if (c == static_cast<char32_t>(quote) || c == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (!printable(c)) {
      const int digits = c < 0x100 ? 2 : c < 0x10000 ? 4 : 8;
      out += digits == 2 ? "\\x" : digits == 4 ? "\\u" : "\\U";
      for (int i = digits - 1; i >= 0; --i) out.push_back(HEX[(c >> (4 * i)) & 0xF]);
    } else {
      utf8::append(out, c);
    }
  }
  out.push_back(quote);
  return out;
}

struct Match {
  std::shared_ptr<Accessible> object;
  std::int32_t child_id;
};

// The state of one search.
class MenuSearch {
 public:
  explicit MenuSearch(std::string wanted) : wanted_(std::move(wanted)) {}

  void inspect_node(const std::shared_ptr<Accessible>& acc, std::int32_t child_id, int depth) {
    if (is_match(*acc, child_id)) matches_.push_back({acc, child_id});
    if (child_id != CHILDID_SELF || depth >= MAX_EXPANDED_DEPTH) return;

    std::int32_t count = 0;
    if (failed(acc->get_acc_child_count(count))) return;
    if (count < 1 || count > MAX_CHILDREN) return;

    std::vector<Variant> children;
    std::int32_t obtained = 0;
    const HResult hr = platform::api().accessible_children(*acc, 0, count, children, obtained);
    if (hr != S_OK && hr != S_FALSE) return;
    const std::size_t usable = std::min<std::size_t>(static_cast<std::size_t>(std::max(obtained, 0)), children.size());
    for (std::size_t i = 0; i < usable; ++i) {
      const Variant& entry = children[i];
      if (entry.vt == Variant::VT_I4) {
        inspect_node(acc, entry.i4, depth + 1);
      } else if (entry.vt == Variant::VT_DISPATCH && entry.dispatch) {
        std::shared_ptr<Accessible> child;
        if (failed(entry.dispatch->query_accessible(child)) || !child) continue;
        if (!visited_.insert(child->identity()).second) continue;
        entered_.push_back(child);
        inspect_node(child, CHILDID_SELF, depth + 1);
      }
    }
  }

  std::vector<Match>& matches() { return matches_; }

 private:
  bool is_match(Accessible& acc, std::int32_t child_id) const {
    std::optional<std::u16string> name;
    if (failed(acc.get_acc_name(child_id, name))) return false;
    Variant role;
    if (failed(acc.get_acc_role(child_id, role)) || role.vt != Variant::VT_I4) return false;
    Variant state;
    if (failed(acc.get_acc_state(child_id, state)) || state.vt != Variant::VT_I4) return false;
    return normalise(utf16::to_utf8(name.value_or(u""))) == wanted_ && role.i4 == ROLE_SYSTEM_MENUITEM &&
           (state.i4 & STATE_SYSTEM_UNAVAILABLE) == 0;
  }

  std::string wanted_;
  std::vector<Match> matches_;
  std::set<std::uintptr_t> visited_;
  // A pointer value tells objects apart only while its object lives: once
  // released, another object may get the same value. So every entered object
  // is held until the search ends.
  std::vector<std::shared_ptr<Accessible>> entered_;
};

std::string hresult_text(HResult hr) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = "HRESULT 0x";
  for (int i = 7; i >= 0; --i) out.push_back(HEX[(static_cast<std::uint32_t>(hr) >> (4 * i)) & 0xF]);
  return out;
}

}  // namespace

void execute_exact_menu_action(std::uint64_t hwnd, std::string_view caption) {
  platform::WinApi& api = platform::api();
  const HResult init = api.co_initialize_ex(COINIT_APARTMENTTHREADED);
  if (init != S_OK && init != S_FALSE && init != RPC_E_CHANGED_MODE)
    throw AccessibleActionUnavailable("Falha ao inicializar acessibilidade COM");
  // Declared first, so every accessible object below is released before COM
  // is uninitialised.
  ComScope com(init);

  if (!api.accessibility_interfaces_available())
    throw AccessibleActionUnavailable("Acessibilidade do Windows indisponível",
                                      std::make_exception_ptr(OsError("IAccessible indisponível")));
  if (api.is_window(hwnd) == 0) throw AccessibleActionUnavailable("Menu de ordem já foi fechado");
  char16_t class_buffer[CLASS_BUFFER_UNITS] = {};
  api.get_class_name_w(hwnd, class_buffer, CLASS_BUFFER_UNITS);
  if (std::u16string_view(class_buffer) != MENU_CLASS)
    throw AccessibleActionUnavailable("Janela não é o menu de ordem esperado");

  if (const std::uint32_t load_error = api.load_oleacc(); load_error != 0)
    throw OsError("Falha ao carregar oleacc.dll", static_cast<int>(load_error));
  std::shared_ptr<Accessible> root;
  const HResult found = api.accessible_object_from_window(hwnd, OBJID_CLIENT, root);
  if (found != S_OK || !root) throw AccessibleActionUnavailable("Menu não expõe os itens para acessibilidade");

  MenuSearch search(normalise(caption));
  search.inspect_node(root, CHILDID_SELF, 0);
  const auto& matches = search.matches();
  if (matches.size() != 1)
    throw AccessibleActionUnavailable("Item " + quoted(caption) + " não foi identificado uma única vez no menu (" +
                                      std::to_string(matches.size()) + ")");

  const HResult acted = matches.front().object->acc_do_default_action(matches.front().child_id);
  if (failed(acted))
    throw AccessibleActionUncertain("Profit não confirmou a ação de acessibilidade",
                                    std::make_exception_ptr(OsError(hresult_text(acted), acted)));
}

}  // namespace zorvane
