// Reference counting for everything shared between threads.
//
// An object's class derives (directly or not) from IObject; CObject<T> is the most
// derived class and holds the count. Counts change only by atomic increment and
// decrement; the last Release destroys the object.
#pragma once

#include <atomic>
#include <new>
#include <utility>

namespace HVTL {

class IObject {
public:
    virtual long AddRef() = 0;
    virtual long Release() = 0;

protected:
    virtual ~IObject() = default;
};

template <class T>
class CObject final : public T {
public:
    template <class... Args>
    explicit CObject(Args&&... args) : T(std::forward<Args>(args)...)
    {
    }

    long AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

    long Release() override
    {
        long left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    // A new object with a count of 0; nullptr when memory runs out. The caller takes the
    // first reference (usually by wrapping it in a CRefPtr).
    template <class... Args>
    static CObject* CreateInstance(Args&&... args)
    {
        return new (std::nothrow) CObject(std::forward<Args>(args)...);
    }

private:
    std::atomic<long> count_{0};
};

// Holds one reference to an IObject-derived object.
template <class T>
class CRefPtr {
public:
    CRefPtr() = default;
    CRefPtr(T* p) : p_(p) // NOLINT(google-explicit-constructor): mirrors CComPtr
    {
        if (p_)
            p_->AddRef();
    }
    CRefPtr(const CRefPtr& other) : CRefPtr(other.p_) {}
    CRefPtr(CRefPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~CRefPtr()
    {
        if (p_)
            p_->Release();
    }
    CRefPtr& operator=(CRefPtr other) noexcept
    {
        std::swap(p_, other.p_);
        return *this;
    }

    // Takes over a reference the caller already holds.
    static CRefPtr Adopt(T* p)
    {
        CRefPtr r;
        r.p_ = p;
        return r;
    }
    // Gives up the reference without releasing it.
    T* Detach() { return std::exchange(p_, nullptr); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

} // namespace HVTL
