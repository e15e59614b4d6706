// kernel32: process handles and named mutexes, image names and times,
// memory reads, writes and region queries.
#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>

#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/desktop/internal.hpp"
#include "platform/win_constants.hpp"

namespace platform::sim {

using detail::last_error;

namespace {

FileTime to_filetime(std::uint64_t ticks) {
  return FileTime{static_cast<std::uint32_t>(ticks & 0xFFFFFFFFu), static_cast<std::uint32_t>(ticks >> 32)};
}

CallInfo process_call(Call call, Pid pid) {
  CallInfo info;
  info.call = call;
  info.pid = pid;
  return info;
}

}  // namespace

Process* Desktop::process_of_handle(Handle handle, std::uint32_t any_of_access) {
  const auto it = handles_.find(handle);
  if (it == handles_.end()) {
    last_error = win::ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if ((it->second.access & any_of_access) == 0) {
    last_error = win::ERROR_ACCESS_DENIED;
    return nullptr;
  }
  const auto p = processes_.find(it->second.pid);
  if (p == processes_.end()) {
    last_error = win::ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if (process_runs_[it->second.pid] != it->second.process_run) {
    // The process it was opened to has exited; another one has the pid now.
    last_error = win::ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return &p->second;
}

Handle Desktop::open_process(std::uint32_t access, Bool /*inherit*/, Pid pid) {
  actor("OpenProcess");
  if (const auto code = failure(process_call(Call::open_process, pid), win::ERROR_ACCESS_DENIED)) {
    last_error = *code;
    return 0;
  }
  const auto it = processes_.find(pid);
  if (it == processes_.end() || it->second.exited) {
    last_error = win::ERROR_INVALID_PARAMETER;
    return 0;
  }
  std::uint32_t allowed = it->second.allowed_access;
  // A process of a higher level lets a lower one only query and wait.
  if (it->second.elevated && !program_elevated_)
    allowed &= win::PROCESS_QUERY_LIMITED_INFORMATION | win::SYNCHRONIZE;
  if ((access & ~allowed) != 0) {
    last_error = win::ERROR_ACCESS_DENIED;
    return 0;
  }
  const Handle h = next_handle_;
  next_handle_ += 4;
  handles_[h] = OpenHandle{pid, access, process_runs_[pid], {}};
  ++handles_opened_;
  return h;
}

Handle Desktop::create_mutex_w(const std::u16string& name, Bool /*initial_owner*/) {
  actor("CreateMutexW");
  const auto existing = name.empty() ? handles_.end()
                                     : std::find_if(handles_.begin(), handles_.end(),
                                                    [&](const auto& entry) { return entry.second.mutex == name; });
  const bool exists = existing != handles_.end();
  // An elevated program's mutex is guarded against programs of a lower
  // level: opening it is refused.
  if (exists && existing->second.elevated && !program_elevated_) {
    last_error = win::ERROR_ACCESS_DENIED;
    return 0;
  }
  const Handle h = next_handle_;
  next_handle_ += 4;
  handles_[h] = OpenHandle{0, 0, 0, name, exists ? existing->second.elevated : program_elevated_};
  ++handles_opened_;
  last_error = exists ? win::ERROR_ALREADY_EXISTS : 0;
  return h;
}

Bool Desktop::move_file_ex_w(const std::u16string& existing, const std::u16string& new_name, std::uint32_t flags) {
  actor("MoveFileExW");
  const std::filesystem::path from = std::filesystem::path(existing).lexically_normal();
  const std::filesystem::path to = std::filesystem::path(new_name).lexically_normal();
  std::uint32_t error = 0;
  for (const auto& path : {from, to}) {
    const auto held = held_files_.find(path);
    if (held == held_files_.end()) continue;
    if (held->second.until && *held->second.until <= scheduler_->now()) {
      held_files_.erase(held);
      continue;
    }
    error = held->second.error;
    break;
  }
  std::error_code ec;
  if (error == 0 && (flags & win::MOVEFILE_REPLACE_EXISTING) == 0 && std::filesystem::exists(to, ec))
    error = win::ERROR_ALREADY_EXISTS;
  if (error == 0) {
    std::filesystem::rename(from, to, ec);
    if (ec) {
      // The host's error as Windows would name it.
      const auto is = [&](std::errc e) { return ec == std::make_error_condition(e); };
      error = is(std::errc::no_such_file_or_directory) ? win::ERROR_FILE_NOT_FOUND
              : is(std::errc::device_or_resource_busy) || is(std::errc::text_file_busy) ? win::ERROR_SHARING_VIOLATION
                                                                                          : win::ERROR_ACCESS_DENIED;
    }
  }
  file_moves_.push_back(from.string() + " -> " + to.string() + " = " + (error == 0 ? "1" : "0 (" + std::to_string(error) + ")"));
  if (error == 0) return 1;
  last_error = error;
  return 0;
}

void Desktop::hold_file(const std::filesystem::path& path, std::uint32_t error,
                        std::optional<std::chrono::nanoseconds> duration) {
  std::optional<std::chrono::nanoseconds> until;
  if (duration) until = scheduler_->now() + *duration;
  held_files_[path.lexically_normal()] = HeldFile{error, until};
}

void Desktop::release_file(const std::filesystem::path& path) { held_files_.erase(path.lexically_normal()); }

Bool Desktop::close_handle(Handle handle) {
  actor("CloseHandle");
  if (handles_.erase(handle) == 0) {
    ++bad_closes_;
    last_error = win::ERROR_INVALID_HANDLE;
    return 0;
  }
  ++handles_closed_;
  return 1;
}

Bool Desktop::query_full_process_image_name_w(Handle process, std::uint32_t /*flags*/, char16_t* buffer,
                                              std::uint32_t* size) {
  actor("QueryFullProcessImageNameW");
  Process* p = process_of_handle(process, win::PROCESS_QUERY_LIMITED_INFORMATION | win::PROCESS_QUERY_INFORMATION);
  if (p == nullptr) return 0;
  if (const auto code = failure(process_call(Call::query_image_name, p->pid), win::ERROR_ACCESS_DENIED)) {
    last_error = *code;
    return 0;
  }
  if (size == nullptr || buffer == nullptr || *size <= p->image_path.size()) {
    last_error = win::ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  std::size_t copied = 0;
  detail::copy_text(p->image_path, buffer, *size, copied);
  *size = static_cast<std::uint32_t>(copied);
  return 1;
}

Bool Desktop::get_process_times(Handle process, FileTime* creation, FileTime* exit, FileTime* kernel,
                                FileTime* user) {
  actor("GetProcessTimes");
  Process* p = process_of_handle(process, win::PROCESS_QUERY_LIMITED_INFORMATION | win::PROCESS_QUERY_INFORMATION);
  if (p == nullptr) return 0;
  if (const auto code = failure(process_call(Call::get_process_times, p->pid), win::ERROR_ACCESS_DENIED)) {
    last_error = *code;
    return 0;
  }
  if (creation) *creation = to_filetime(p->creation_time);
  if (exit) *exit = FileTime{};
  if (kernel) *kernel = FileTime{};
  if (user) *user = FileTime{};
  return 1;
}

Bool Desktop::read_process_memory(Handle process, Address address, void* buffer, std::uint64_t size,
                                  std::uint64_t* bytes_read) {
  actor("ReadProcessMemory");
  ++read_calls_;
  if (bytes_read != nullptr) *bytes_read = 0;
  Process* p = process_of_handle(process, win::PROCESS_VM_READ);
  if (p == nullptr) return 0;
  std::vector<FaultAction> faults;
  if (!faults_.empty()) {
    CallInfo info = process_call(Call::read_memory, p->pid);
    info.address = address;
    info.size = size;
    faults = fire(info);
    if ((p = process_of_handle(process, win::PROCESS_VM_READ)) == nullptr) return 0;
  }
  if (const FaultAction* f = detail::first(faults, FaultAction::Kind::fail)) {
    last_error = detail::code_or(*f, win::ERROR_PARTIAL_COPY);
    return 0;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  bool ok = !p->exited;
  if (const FaultAction* tear = detail::first(faults, FaultAction::Kind::tear); ok && tear != nullptr) {
    // The first half, the change, then the rest: what a reader racing the
    // terminal's own writes can get.
    const std::uint64_t half = size / 2;
    ok = p->memory.read(address, std::span<std::uint8_t>(out, half));
    if (ok && tear->hook) {
      CallInfo info = process_call(Call::read_memory, p->pid);
      info.address = address;
      info.size = size;
      info.now = scheduler_->now();
      tear->hook(info);
    }
    ok = ok && !p->exited && p->memory.read(address + half, std::span<std::uint8_t>(out + half, size - half));
  } else if (ok) {
    ok = p->memory.read(address, std::span<std::uint8_t>(out, size));
  }
  if (!ok) {
    last_error = win::ERROR_PARTIAL_COPY;
    return 0;
  }
  bytes_read_ += size;
  std::uint64_t reported = size;
  if (const FaultAction* f = detail::first(faults, FaultAction::Kind::short_transfer)) reported = std::min(f->bytes, size);
  if (bytes_read != nullptr) *bytes_read = reported;
  return 1;
}

Bool Desktop::write_process_memory(Handle process, Address address, const void* buffer, std::uint64_t size,
                                   std::uint64_t* bytes_written) {
  actor("WriteProcessMemory");
  if (bytes_written != nullptr) *bytes_written = 0;
  Process* p = process_of_handle(process, win::PROCESS_VM_WRITE);
  if (p == nullptr) return 0;
  if ((handles_.at(process).access & win::PROCESS_VM_OPERATION) == 0) {
    last_error = win::ERROR_ACCESS_DENIED;
    return 0;
  }
  CallInfo info = process_call(Call::write_memory, p->pid);
  info.address = address;
  info.size = size;
  const std::vector<FaultAction> faults = fire(info);
  if ((p = process_of_handle(process, win::PROCESS_VM_WRITE)) == nullptr) return 0;
  if (const FaultAction* f = detail::first(faults, FaultAction::Kind::fail)) {
    last_error = detail::code_or(*f, win::ERROR_NOACCESS);
    return 0;
  }
  // Like Windows, a range that is not wholly mapped is not written at all.
  std::vector<std::uint8_t> probe(size);
  if (p->exited || !p->memory.read(address, probe)) {
    last_error = win::ERROR_PARTIAL_COPY;
    return 0;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::uint64_t count = size;
  if (const FaultAction* f = detail::first(faults, FaultAction::Kind::short_transfer)) count = std::min(f->bytes, size);
  p->memory.write(address, std::span<const std::uint8_t>(bytes, count));
  ++memory_writes_;
  if (bytes_written != nullptr) *bytes_written = count;
  if (const FaultAction* f = detail::first(faults, FaultAction::Kind::report_failure)) {
    last_error = detail::code_or(*f, win::ERROR_PARTIAL_COPY);
    return 0;
  }
  return 1;
}

ThreadId Desktop::get_current_thread_id() { return context_thread(); }

std::uint64_t Desktop::virtual_query_ex(Handle process, Address address, MemoryBasicInformation* info) {
  actor("VirtualQueryEx");
  ++query_calls_;
  Process* p = process_of_handle(process, win::PROCESS_QUERY_LIMITED_INFORMATION | win::PROCESS_QUERY_INFORMATION);
  if (p == nullptr) return 0;
  const auto found = p->memory.query(address);
  if (!found) {
    last_error = win::ERROR_INVALID_PARAMETER;
    return 0;
  }
  if (info != nullptr) *info = *found;
  return 48;  // sizeof(MEMORY_BASIC_INFORMATION) on x64
}

}  // namespace platform::sim
