#pragma once
// Owners of the Windows resources the real backend holds: each type fixes its
// release function and its invalid value, so no raw CloseHandle, Release or
// VariantClear appears elsewhere.

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace platform::win32 {

// A kernel handle for which null, not INVALID_HANDLE_VALUE, means none
// (process and thread handles).
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }
  HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
  // Closes the handle; the result of CloseHandle, TRUE when there was none.
  BOOL reset() noexcept {
    if (handle_ == nullptr) return TRUE;
    return ::CloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  HANDLE handle_ = nullptr;
};

// One reference to a COM interface.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already holds.
  static ComPtr attach(T* raw) noexcept {
    ComPtr p;
    p.ptr_ = raw;
    return p;
  }
  ~ComPtr() { reset(); }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  // For out-parameters: releases what is held first.
  T** put() noexcept {
    reset();
    return &ptr_;
  }
  void reset() noexcept {
    if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
  }

 private:
  T* ptr_ = nullptr;
};

// A VARIANT cleared when it ends.
class UniqueVariant {
 public:
  UniqueVariant() { ::VariantInit(&value_); }
  ~UniqueVariant() { ::VariantClear(&value_); }
  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;

  VARIANT* get() noexcept { return &value_; }
  const VARIANT& operator*() const noexcept { return value_; }
  // Takes the IDispatch out, leaving VT_EMPTY.
  IDispatch* take_dispatch() noexcept {
    IDispatch* d = value_.vt == VT_DISPATCH ? value_.pdispVal : nullptr;
    if (d != nullptr) value_.vt = VT_EMPTY;
    return d;
  }

 private:
  VARIANT value_;
};

// A BSTR freed when it ends.
class UniqueBstr {
 public:
  UniqueBstr() = default;
  ~UniqueBstr() { ::SysFreeString(value_); }
  UniqueBstr(const UniqueBstr&) = delete;
  UniqueBstr& operator=(const UniqueBstr&) = delete;
  BSTR* put() noexcept {
    ::SysFreeString(value_);
    value_ = nullptr;
    return &value_;
  }
  BSTR get() const noexcept { return value_; }

 private:
  BSTR value_ = nullptr;
};

// CoInitializeEx for one scope, balanced only when it succeeded.
class ComInitScope {
 public:
  explicit ComInitScope(DWORD coinit) : result_(::CoInitializeEx(nullptr, coinit)) {}
  ~ComInitScope() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComInitScope(const ComInitScope&) = delete;
  ComInitScope& operator=(const ComInitScope&) = delete;
  HRESULT result() const noexcept { return result_; }

 private:
  HRESULT result_;
};

}  // namespace platform::win32
