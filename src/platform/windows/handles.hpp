#pragma once

#include <windows.h>

#include <utility>

namespace quillet::win {

// Owns one system handle and closes it with `Close`.
template <class H, auto Close, H Invalid = H{}>
class Unique {
public:
    Unique() = default;
    explicit Unique(H handle) : handle_(handle) {}
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;
    Unique(Unique&& other) noexcept : handle_(std::exchange(other.handle_, Invalid)) {}
    Unique& operator=(Unique&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, Invalid));
        return *this;
    }
    ~Unique() { reset(); }

    H get() const { return handle_; }
    explicit operator bool() const { return handle_ != Invalid; }
    H release() { return std::exchange(handle_, Invalid); }
    void reset(H handle = Invalid) {
        if (handle_ != Invalid) Close(handle_);
        handle_ = handle;
    }

private:
    H handle_ = Invalid;
};

inline void close_handle(HANDLE h) { CloseHandle(h); }
inline void close_key(HKEY k) { RegCloseKey(k); }
inline void free_global(HGLOBAL g) { GlobalFree(g); }
inline void destroy_window(HWND w) { DestroyWindow(w); }

using UniqueHandle = Unique<HANDLE, close_handle>;
using UniqueKey = Unique<HKEY, close_key>;
using UniqueGlobal = Unique<HGLOBAL, free_global>;
using UniqueWindow = Unique<HWND, destroy_window>;

// A file handle: CreateFileW answers INVALID_HANDLE_VALUE on failure.
class UniqueFile {
public:
    UniqueFile() = default;
    explicit UniqueFile(HANDLE handle) : handle_(handle) {}
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;
    UniqueFile(UniqueFile&& other) noexcept
        : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    ~UniqueFile() { close(); }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool close() {
        if (handle_ == INVALID_HANDLE_VALUE) return true;
        return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A locked global memory block, unlocked when it goes.
class GlobalLockGuard {
public:
    explicit GlobalLockGuard(HGLOBAL block) : block_(block), data_(GlobalLock(block)) {}
    GlobalLockGuard(const GlobalLockGuard&) = delete;
    GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
    ~GlobalLockGuard() {
        if (data_ != nullptr) GlobalUnlock(block_);
    }
    void* data() const { return data_; }

private:
    HGLOBAL block_;
    void* data_;
};

}  // namespace quillet::win
