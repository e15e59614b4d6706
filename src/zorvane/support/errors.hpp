#pragma once
// The error kinds that cross modules. Messages are UTF-8 Portuguese texts that
// are shown to the user as they stand; kind_name() is what logs and fallback
// reasons print.

#include <exception>
#include <stdexcept>
#include <string>

namespace zorvane {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::exception_ptr cause = nullptr)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  virtual const char* kind_name() const noexcept = 0;
  // The error this one was raised from, if any.
  const std::exception_ptr& cause() const noexcept { return cause_; }

 private:
  std::exception_ptr cause_;
};

// Bad input or configuration.
class ValueError : public Error {
 public:
  using Error::Error;
  const char* kind_name() const noexcept override { return "ValueError"; }
};

// A stored document whose structure is not what the reader accepts (an
// element of the wrong kind, a missing or unknown member). Callers that accept
// bad input treat it like a ValueError, which it is.
class InvalidInputError : public ValueError {
 public:
  using ValueError::ValueError;
  const char* kind_name() const noexcept override { return "InvalidInputError"; }
};

// A refused, unsafe or ambiguous state.
class RuntimeError : public Error {
 public:
  using Error::Error;
  const char* kind_name() const noexcept override { return "RuntimeError"; }
};

// A failed operating-system call (file system, process, network).
class OsError : public Error {
 public:
  explicit OsError(const std::string& message, int code = 0, std::exception_ptr cause = nullptr)
      : Error(message, std::move(cause)), code_(code) {}
  const char* kind_name() const noexcept override { return "OSError"; }
  int code() const noexcept { return code_; }

 private:
  int code_;
};

class TimeoutError : public OsError {
 public:
  using OsError::OsError;
  const char* kind_name() const noexcept override { return "TimeoutError"; }
};

// The exact order is known but not yet reachable; retry later.
class OrderTemporarilyUnavailable : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
  const char* kind_name() const noexcept override { return "OrderTemporarilyUnavailable"; }
};

// Nothing was sent to the terminal, so the visible path may be used.
class AccessibleActionUnavailable : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
  const char* kind_name() const noexcept override { return "AccessibleActionUnavailable"; }
};

// Something may have been sent; the action must not be repeated blindly.
class AccessibleActionUncertain : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
  const char* kind_name() const noexcept override { return "AccessibleActionUncertain"; }
};

// The kind name of any exception: ours by kind_name(), anything else as a
// generic "Exception".
const char* kind_name_of(const std::exception& error) noexcept;

}  // namespace zorvane
