// A small owning pointer for COM interfaces: releases on destruction, adds a reference on copy.
#pragma once

#include <utility>

#include "dshow/interfaces.h"

namespace tessan::dshow {

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference to `p`.
    explicit ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~ComPtr() { reset(); }
    ComPtr& operator=(const ComPtr& o) {
        ComPtr(o).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).swap(*this);
        return *this;
    }

    // Adopts a pointer that already carries the reference this ComPtr will own.
    static ComPtr adopt(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Releases the current pointer and returns the address to receive a new one (out-parameter).
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    // Gives up ownership without releasing.
    T* detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    void reset() {
        if (p_) {
            T* p = p_;
            p_ = nullptr;
            p->Release();
        }
    }
    void swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

    // QueryInterface into another ComPtr.
    template <class U>
    HRESULT as(REFIID iid, ComPtr<U>* out) const {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(iid, out->put_void());
    }

  private:
    T* p_ = nullptr;
};

}  // namespace tessan::dshow
