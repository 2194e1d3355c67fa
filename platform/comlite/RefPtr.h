// The one owner of a reference on anything counted by AddRef/Release: the HVTL objects
// (`long` counts, IObject) and the IUnknown-shaped interfaces (`ULONG` counts, IStream).
//
// A raw pointer never turns into an owner silently: the call site says whether the owner
// adopts a reference the caller already holds (Adopt, AdoptOut) or takes a new one
// (Retain). Getting that wrong is a leak or a double release, so it must be readable where
// it happens.
//
// The COM layer's interface pointers are held by CRefPtr itself; its BSTR and VARIANT values
// have owners of the same kind (one value, freed on every path, taking over versus copying
// spelled out at the call site), each declared next to its type: CBstr in Bstr.h, CVariant in
// Variant.h.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace Platform {

template <class T> class CRefPtr {
public:
    CRefPtr() = default;
    CRefPtr(std::nullptr_t) {} // NOLINT(google-explicit-constructor): `return nullptr;`

    // Takes over a reference the caller already holds (a creation reference, or one an
    // out-parameter handed over).
    [[nodiscard]] static CRefPtr Adopt(T* p)
    {
        CRefPtr r;
        r.p_ = p;
        return r;
    }
    // Adds a reference of its own: for a borrowed pointer, `this`, or an object whose count
    // starts at 0.
    [[nodiscard]] static CRefPtr Retain(T* p)
    {
        if (p)
            p->AddRef();
        return Adopt(p);
    }

    CRefPtr(const CRefPtr& other) : CRefPtr(Retain(other.p_)) {}
    CRefPtr(CRefPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    // From an owner of a derived type.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    CRefPtr(const CRefPtr<U>& other) : CRefPtr(Retain(other.get())) // NOLINT
    {
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    CRefPtr(CRefPtr<U>&& other) noexcept : p_(other.Detach()) // NOLINT
    {
    }
    ~CRefPtr() { Reset(); }

    // Copy-and-swap: the new reference is taken before the old one is dropped, so assigning
    // an owner of the same object never frees it in between.
    CRefPtr& operator=(CRefPtr other) noexcept
    {
        std::swap(p_, other.p_);
        return *this;
    }

    // Releases the reference. The member is cleared before Release runs, so a destructor
    // that reaches back into this owner sees it empty.
    void Reset()
    {
        if (T* old = std::exchange(p_, nullptr))
            old->Release();
    }
    // Gives the reference up without releasing it; the caller now owns it.
    [[nodiscard]] T* Detach() { return std::exchange(p_, nullptr); }
    // For an out-parameter that hands over one reference (the COM rule for `T**` results):
    // drops what is held, and the reference stored through the pointer is adopted.
    [[nodiscard]] T** AdoptOut()
    {
        Reset();
        return &p_;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

} // namespace Platform
