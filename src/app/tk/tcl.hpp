#pragma once
// The Tcl interpreter with Tk loaded, as the desktop window uses it: calls
// made of separate words (never a script built from user text), global
// variables with write traces, commands that call back into C++, and
// single-shot timers. Everything runs on the thread that made the
// interpreter (the interface thread).
//
// A C++ exception that leaves a callback (command, trace or timer) is
// handed to `on_callback_error` (the window shows it in a box) and does not
// reach Tcl; the event loop goes on.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct Tcl_Interp;

namespace app::tk {

// An error raised by Tcl or Tk (Python's TclError).
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Interp {
 public:
  // Creates the interpreter and loads Tk (its root window "." exists
  // afterwards). TclError when Tk cannot start, e.g. without a display.
  Interp();
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  // Runs one command made of these words; returns its result.
  std::string call(const std::vector<std::string>& words);
  std::string call(std::initializer_list<std::string_view> words);
  // Runs a fixed script of ours (no outside text in it).
  std::string eval(std::string_view script);

  // Global variables.
  void set_var(const std::string& name, std::string_view value);
  std::string get_var(const std::string& name);
  bool get_bool(const std::string& name);
  void unset_var(const std::string& name);
  // Calls `callback` after every write of the variable; returns a handle
  // for untrace.
  std::uint64_t trace_write(const std::string& name, std::function<void()> callback);
  void untrace(std::uint64_t handle);

  // A new Tcl command named after `hint` that calls `body` with its
  // arguments (the command name left out); its result is the body's.
  std::string create_command(std::string_view hint, std::function<std::string(const std::vector<std::string>&)> body);
  void delete_command(const std::string& name);

  // A single-shot timer; the id is ours (never 0).
  std::uint64_t after(int milliseconds, std::function<void()> callback);
  // Cancels a pending timer; an unknown or spent id is ignored.
  void after_cancel(std::uint64_t id);
  std::size_t pending_timers() const { return timers_.size(); }

  // A name nobody uses yet, for variables and widgets.
  std::string unique_name(std::string_view prefix);

  // Processes pending events (update), or only idle work (update idletasks).
  void update();
  void update_idletasks();
  // Runs the event loop until the root window is destroyed.
  void main_loop();

  // Where escaped callback errors go; by default a line on stderr.
  std::function<void(const std::string& where, const std::string& message)> on_callback_error;
  void report_callback_error(const std::string& where, const std::string& message);

  Tcl_Interp* raw() const { return interp_; }

  // The records behind the callbacks (tcl.cpp).
  struct Trace;
  struct Command;
  struct Timer;

 private:
  static void fire_timer(void* data);

  Tcl_Interp* interp_ = nullptr;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::unique_ptr<Trace>> traces_;
  std::map<std::string, std::unique_ptr<Command>> commands_;
  std::map<std::uint64_t, std::unique_ptr<Timer>> timers_;
};

// A Tk text or boolean variable with a generated global name.
class Var {
 public:
  Var(Interp& interp, std::string_view initial, std::string_view prefix = "var");
  ~Var();
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;

  const std::string& name() const { return name_; }
  std::string get() const { return interp_.get_var(name_); }
  bool get_bool() const { return interp_.get_bool(name_); }
  void set(std::string_view value) { interp_.set_var(name_, value); }
  void set_bool(bool value) { set(value ? "1" : "0"); }
  // Runs `callback` after every write, also of an equal value.
  void trace_write(std::function<void()> callback);

 private:
  Interp& interp_;
  std::string name_;
  std::vector<std::uint64_t> traces_;
};

// A Tcl command owned by its maker: deleted when it goes away.
class Command {
 public:
  Command(Interp& interp, std::string_view hint, std::function<void()> body);
  Command(Interp& interp, std::string_view hint, std::function<std::string(const std::vector<std::string>&)> body);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  const std::string& name() const { return name_; }

 private:
  Interp& interp_;
  std::string name_;
};

}  // namespace app::tk
