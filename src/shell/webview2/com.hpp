#pragma once

#include <objbase.h>
#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <utility>

namespace quillet::webview2 {

// Owns one reference to a COM object (mingw has no WRL).
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
        if (ptr_ != nullptr) ptr_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes a reference the caller already owns.
    static ComPtr adopt(T* ptr) {
        ComPtr owned;
        owned.ptr_ = ptr;
        return owned;
    }
    // Adds a reference of its own.
    static ComPtr share(T* ptr) {
        if (ptr != nullptr) ptr->AddRef();
        return adopt(ptr);
    }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    // For out parameters: releases what it held.
    T** put() {
        reset();
        return &ptr_;
    }
    void reset() {
        if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
    }

    // QueryInterface for another interface; empty when the object lacks it.
    template <class U>
    ComPtr<U> as(const IID& iid) const {
        ComPtr<U> other;
        if (ptr_ != nullptr) ptr_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        return other;
    }

private:
    T* ptr_ = nullptr;
};

// A WebView2 completion or event handler around a function: every such
// interface is IUnknown plus one Invoke. Reference counted; the first
// reference belongs to the ComPtr make_handler returns.
// COM interfaces have no virtual destructor by design: a Handler is only ever
// deleted as itself, in its own Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface, const IID& Iid, class... Args>
class Handler final : public Interface {
public:
    explicit Handler(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;  // COM's own lifetime rule: the last Release frees
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        return body_ ? body_(args...) : S_OK;
    }

private:
    ~Handler() = default;
    std::function<HRESULT(Args...)> body_;
    std::atomic<ULONG> refs_{1};
};
#pragma GCC diagnostic pop

template <class Interface, const IID& Iid, class... Args, class Body>
ComPtr<Interface> make_handler(Body body) {
    // The object frees itself on its last Release.
    return ComPtr<Interface>::adopt(
        new Handler<Interface, Iid, Args...>(std::function<HRESULT(Args...)>(std::move(body))));
}

}  // namespace quillet::webview2
