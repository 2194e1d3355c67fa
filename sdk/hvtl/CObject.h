// Reference counting for everything shared between threads.
//
// An object's class derives (directly or not) from IObject; CObject<T> is the most
// derived class and holds the count. Counts change only by atomic increment and
// decrement; the last Release destroys the object.
#pragma once

#include "platform/comlite/RefPtr.h"

#include <atomic>
#include <new>
#include <utility>

namespace HVTL {

// The reference owner lives with the COM-shaped interfaces so both kinds share it.
template <class T> using CRefPtr = Platform::CRefPtr<T>;

class IObject {
public:
    virtual long AddRef() = 0;
    virtual long Release() = 0;

protected:
    virtual ~IObject() = default;
};

template <class T> class CObject final : public T {
public:
    template <class... Args> explicit CObject(Args&&... args) : T(std::forward<Args>(args)...) {}

    long AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

    long Release() override
    {
        long left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    // A new object with a count of 0; nullptr when memory runs out. The caller takes the
    // first reference, usually with CRefPtr<T>::Retain.
    template <class... Args> static CObject* CreateInstance(Args&&... args)
    {
        return new (std::nothrow) CObject(std::forward<Args>(args)...);
    }
    // A new object whose first reference is the returned owner's; empty when memory runs out.
    template <class... Args> static CRefPtr<T> New(Args&&... args)
    {
        return CRefPtr<T>::Retain(CreateInstance(std::forward<Args>(args)...));
    }

private:
    std::atomic<long> count_{0};
};

} // namespace HVTL
