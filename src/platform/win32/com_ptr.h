// Owns one reference to a COM interface and releases it when it goes out of scope. Not copyable;
// the object it holds belongs to the apartment of the thread that created it.
#pragma once

namespace qv::win32 {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T* p) : p_(p) {}
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p_) p_->Release();
    }

    // Where a creating call writes the new reference. Only for an empty pointer.
    T** out() { return &p_; }
    // The same, as the void** that CoCreateInstance and QueryInterface take.
    void** out_void() { return reinterpret_cast<void**>(&p_); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace qv::win32
