#include "app/tk/tcl.hpp"

#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/executable.hpp"

namespace app::tk {

struct Interp::Trace {
  Interp* owner = nullptr;
  std::string name;
  std::function<void()> callback;
};

struct Interp::Command {
  Interp* owner = nullptr;
  std::string name;
  std::function<std::string(const std::vector<std::string>&)> body;
};

struct Interp::Timer {
  Interp* owner = nullptr;
  std::uint64_t id = 0;
  Tcl_TimerToken token = nullptr;
  std::function<void()> callback;
};

namespace {

constexpr int GLOBAL_WRITES = TCL_GLOBAL_ONLY | TCL_TRACE_WRITES;

char* on_trace(ClientData data, Tcl_Interp*, const char*, const char*, int) {
  auto* trace = static_cast<Interp::Trace*>(data);
  try {
    trace->callback();
  } catch (const std::exception& e) {
    trace->owner->report_callback_error("trace " + trace->name, e.what());
  }
  return nullptr;
}

int on_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* command = static_cast<Interp::Command*>(data);
  std::vector<std::string> args;
  args.reserve(objc > 0 ? static_cast<std::size_t>(objc - 1) : 0);
  for (int i = 1; i < objc; ++i) args.emplace_back(Tcl_GetString(objv[i]));
  try {
    const std::string result = command->body(args);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(result.data(), static_cast<int>(result.size())));
  } catch (const std::exception& e) {
    command->owner->report_callback_error(command->name, e.what());
    Tcl_ResetResult(interp);
  }
  return TCL_OK;
}

// The installed Windows program carries Tcl/Tk's script libraries in lib/
// beside it, where Tcl does not look by itself (it looks in the tree it
// was installed in); a system's Tcl finds its own.
void use_shipped_library(Tcl_Interp* interp) {
  std::filesystem::path folder;
  try {
    folder = platform::executable_path().parent_path() / "lib" / ("tcl" TCL_VERSION);
  } catch (const std::system_error&) {
    return;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(folder / "init.tcl", ec)) return;
  const std::u8string text = folder.generic_u8string();
  Tcl_SetVar2(interp, "tcl_library", nullptr, reinterpret_cast<const char*>(text.c_str()), TCL_GLOBAL_ONLY);
}

}  // namespace

Interp::Interp() {
  Tcl_FindExecutable(nullptr);
  interp_ = Tcl_CreateInterp();
  use_shipped_library(interp_);
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    const std::string message = Tcl_GetStringResult(interp_);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TclError(message);
  }
}

Interp::~Interp() {
  for (auto& [id, timer] : timers_) Tcl_DeleteTimerHandler(timer->token);
  timers_.clear();
  for (auto& [id, trace] : traces_)
    Tcl_UntraceVar2(interp_, trace->name.c_str(), nullptr, GLOBAL_WRITES, on_trace, trace.get());
  traces_.clear();
  for (auto& [name, command] : commands_) Tcl_DeleteCommand(interp_, name.c_str());
  commands_.clear();
  if (interp_ != nullptr) {
    Tcl_Eval(interp_, "catch {destroy .}");
    Tcl_DeleteInterp(interp_);
  }
}

std::string Interp::call(const std::vector<std::string>& words) {
  std::vector<Tcl_Obj*> objs;
  objs.reserve(words.size());
  for (const std::string& w : words) {
    Tcl_Obj* obj = Tcl_NewStringObj(w.data(), static_cast<int>(w.size()));
    Tcl_IncrRefCount(obj);
    objs.push_back(obj);
  }
  const int code = Tcl_EvalObjv(interp_, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* obj : objs) Tcl_DecrRefCount(obj);
  std::string result = Tcl_GetStringResult(interp_);
  if (code != TCL_OK) throw TclError(result);
  return result;
}

std::string Interp::call(std::initializer_list<std::string_view> words) {
  std::vector<std::string> copy;
  copy.reserve(words.size());
  for (std::string_view w : words) copy.emplace_back(w);
  return call(copy);
}

std::string Interp::eval(std::string_view script) {
  const int code = Tcl_EvalEx(interp_, script.data(), static_cast<int>(script.size()), TCL_EVAL_GLOBAL);
  std::string result = Tcl_GetStringResult(interp_);
  if (code != TCL_OK) throw TclError(result);
  return result;
}

void Interp::set_var(const std::string& name, std::string_view value) {
  Tcl_Obj* obj = Tcl_NewStringObj(value.data(), static_cast<int>(value.size()));
  if (Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, obj, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr)
    throw TclError(Tcl_GetStringResult(interp_));
}

std::string Interp::get_var(const std::string& name) {
  Tcl_Obj* obj = Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (obj == nullptr) throw TclError(Tcl_GetStringResult(interp_));
  return Tcl_GetString(obj);
}

bool Interp::get_bool(const std::string& name) {
  Tcl_Obj* obj = Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  int value = 0;
  if (obj == nullptr || Tcl_GetBooleanFromObj(interp_, obj, &value) != TCL_OK)
    throw TclError(Tcl_GetStringResult(interp_));
  return value != 0;
}

void Interp::unset_var(const std::string& name) { Tcl_UnsetVar2(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY); }

std::uint64_t Interp::trace_write(const std::string& name, std::function<void()> callback) {
  const std::uint64_t id = next_id_++;
  auto trace = std::make_unique<Trace>(Trace{this, name, std::move(callback)});
  if (Tcl_TraceVar2(interp_, name.c_str(), nullptr, GLOBAL_WRITES, on_trace, trace.get()) != TCL_OK)
    throw TclError(Tcl_GetStringResult(interp_));
  traces_.emplace(id, std::move(trace));
  return id;
}

void Interp::untrace(std::uint64_t handle) {
  const auto it = traces_.find(handle);
  if (it == traces_.end()) return;
  Tcl_UntraceVar2(interp_, it->second->name.c_str(), nullptr, GLOBAL_WRITES, on_trace, it->second.get());
  traces_.erase(it);
}

std::string Interp::create_command(std::string_view hint,
                                   std::function<std::string(const std::vector<std::string>&)> body) {
  std::string name = unique_name(std::string("vt_") + std::string(hint));
  auto command = std::make_unique<Command>(Command{this, name, std::move(body)});
  Tcl_CreateObjCommand(interp_, name.c_str(), on_command, command.get(), nullptr);
  commands_.emplace(name, std::move(command));
  return name;
}

void Interp::delete_command(const std::string& name) {
  if (commands_.erase(name) > 0) Tcl_DeleteCommand(interp_, name.c_str());
}

void Interp::fire_timer(void* data) {
  auto* timer = static_cast<Timer*>(data);
  Interp* owner = timer->owner;
  const auto it = owner->timers_.find(timer->id);
  if (it == owner->timers_.end()) return;
  std::function<void()> callback = std::move(it->second->callback);
  owner->timers_.erase(it);
  try {
    callback();
  } catch (const std::exception& e) {
    owner->report_callback_error("after", e.what());
  }
}

std::uint64_t Interp::after(int milliseconds, std::function<void()> callback) {
  const std::uint64_t id = next_id_++;
  auto timer = std::make_unique<Timer>(Timer{this, id, nullptr, std::move(callback)});
  timer->token = Tcl_CreateTimerHandler(milliseconds, fire_timer, timer.get());
  timers_.emplace(id, std::move(timer));
  return id;
}

void Interp::after_cancel(std::uint64_t id) {
  const auto it = timers_.find(id);
  if (it == timers_.end()) return;
  Tcl_DeleteTimerHandler(it->second->token);
  timers_.erase(it);
}

std::string Interp::unique_name(std::string_view prefix) { return std::string(prefix) + std::to_string(next_id_++); }

void Interp::update() { eval("update"); }
void Interp::update_idletasks() { eval("update idletasks"); }
void Interp::main_loop() { Tk_MainLoop(); }

void Interp::report_callback_error(const std::string& where, const std::string& message) {
  if (on_callback_error) {
    on_callback_error(where, message);
    return;
  }
  std::fprintf(stderr, "Exception in Tk callback (%s): %s\n", where.c_str(), message.c_str());
}

Var::Var(Interp& interp, std::string_view initial, std::string_view prefix)
    : interp_(interp), name_(interp.unique_name(std::string("vt_") + std::string(prefix))) {
  interp_.set_var(name_, initial);
}

Var::~Var() {
  for (std::uint64_t t : traces_) interp_.untrace(t);
  interp_.unset_var(name_);
}

void Var::trace_write(std::function<void()> callback) { traces_.push_back(interp_.trace_write(name_, std::move(callback))); }

Command::Command(Interp& interp, std::string_view hint, std::function<void()> body)
    : Command(interp, hint, [body = std::move(body)](const std::vector<std::string>&) {
        body();
        return std::string();
      }) {}

Command::Command(Interp& interp, std::string_view hint,
                 std::function<std::string(const std::vector<std::string>&)> body)
    : interp_(interp), name_(interp.create_command(hint, std::move(body))) {}

Command::~Command() { interp_.delete_command(name_); }

}  // namespace app::tk
