// Objects of the COM layer: reference counting, QueryInterface from a static interface map,
// aggregation, the module's lock count and the apartment an object lives in.
//
// A class T derives from CComObjectRoot and from the interfaces (or their helper templates)
// it implements, and names them in a static map:
//
//     static std::span<const InterfaceEntry> Interfaces();   // Entry<T, IFoo>(IID_IFoo), ...
//
// It is never instantiated itself: CComObject<T> is the most derived class and supplies the
// IUnknown members of every interface at once.
//
// Conventions:
// 1. Reference counts change only by atomic increment and decrement; the last Release of the
//    object's own (non-delegating) unknown deletes it, on whichever thread makes it.
// 2. Aggregated (created with an outer unknown), every interface of the object hands
//    AddRef, Release and QueryInterface to the outer object; only the non-delegating unknown,
//    which the outer holds, counts for the inner object. Creation with an outer is allowed
//    only for IID_IUnknown (CLASS_E_NOAGGREGATION otherwise).
// 3. Every live object holds the module's lock (ModuleLockCount): a module may be unloaded
//    only when no object of it is alive and no LockServer(TRUE) is pending.
// 4. An object belongs to the thread that created it (its apartment). AddRef, Release and
//    QueryInterface work from any thread; the other members of an object's interfaces answer
//    RPC_E_WRONG_THREAD on another thread (CheckApartment).
#pragma once

#include "platform/comlite/ClassFactory.h"
#include "platform/comlite/RefPtr.h"
#include "platform/comlite/Unknown.h"
#include "platform/comlite/hresult.h"

#include <atomic>
#include <new>
#include <span>
#include <thread>
#include <utility>

namespace Platform::Com {

// The lock count of the module this code is linked into: live objects plus pending
// LockServer(TRUE) calls. Each module links the COM layer statically, so each keeps its own.
void ModuleLock();
void ModuleUnlock();
long ModuleLockCount();

// One row of an interface map: the IID and how to reach that interface from the object.
struct InterfaceEntry {
    const IID* iid;
    void* (*cast)(void* object); // object is the class's own `this`
};

template <class T, class I> void* CastTo(void* object)
{
    return static_cast<I*>(static_cast<T*>(object));
}

// Entry<T, IPellorWeb>(IID_IDispatch) answers IDispatch with the IPellorWeb pointer.
template <class T, class I> constexpr InterfaceEntry Entry(const IID& iid)
{
    return {&iid, &CastTo<T, I>};
}

// Looks riid up in map; the interface found is returned without a reference added (the
// caller adds it). Null when the map lacks riid.
void* FindInterface(std::span<const InterfaceEntry> map, void* object, REFIID riid);

class CComObjectRoot {
public:
    CComObjectRoot(const CComObjectRoot&) = delete;
    CComObjectRoot& operator=(const CComObjectRoot&) = delete;

    // S_OK on the creating thread, RPC_E_WRONG_THREAD on any other.
    HRESULT CheckApartment() const;

    // The unknown that every interface of the object delegates to: the outer object when
    // aggregated, else the object's own unknown. Borrowed; valid while the object lives.
    IUnknown* ControllingUnknown() const { return controlling_; }
    // The object's own (non-delegating) unknown: QueryInterface over the object's map only.
    // Borrowed; valid while the object lives.
    IUnknown* OwnUnknown() const { return own_; }

    // Runs once after construction, before any interface is handed out; a failure destroys
    // the object and becomes the creation's result. Classes hide it with their own.
    HRESULT FinalConstruct() { return S_OK; }

protected:
    CComObjectRoot();
    ~CComObjectRoot();

private:
    template <class T> friend class CComObject;

    IUnknown* controlling_ = nullptr;
    IUnknown* own_ = nullptr;
    std::thread::id apartment_;
};

// Whether T can be aggregated: classes that cannot declare `static constexpr bool
// kAggregatable = false;`.
template <class T> constexpr bool IsAggregatable()
{
    if constexpr (requires { T::kAggregatable; })
        return T::kAggregatable;
    else
        return true;
}

template <class T> class CComObject final : public T {
public:
    // The factory's part of IClassFactory::CreateInstance: *object receives a reference the
    // caller releases, or null on failure. E_POINTER, CLASS_E_NOAGGREGATION (an outer with
    // riid other than IID_IUnknown, or any outer for a class that cannot be aggregated),
    // E_OUTOFMEMORY, E_NOINTERFACE, or FinalConstruct's failure.
    static HRESULT Instantiate(IUnknown* outer, REFIID riid, void** object)
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer && (!IsAggregatable<T>() || !IsEqualGUID(riid, IID_IUnknown)))
            return CLASS_E_NOAGGREGATION;
        CComObject* created = New(outer);
        if (!created)
            return E_OUTOFMEMORY;
        Own guard(created);
        HRESULT hr = created->FinalConstruct();
        if (SUCCEEDED(hr))
            hr = created->inner_.QueryInterface(riid, object);
        return hr;
    }

    // For the module's own use: a new object that is not aggregated, owned by *out.
    static HRESULT Create(CRefPtr<CComObject>* out)
    {
        if (!out)
            return E_POINTER;
        CComObject* created = New(nullptr);
        if (!created)
            return E_OUTOFMEMORY;
        Own guard(created);
        const HRESULT hr = created->FinalConstruct();
        if (SUCCEEDED(hr))
            *out = CRefPtr<CComObject>::Retain(created);
        return hr;
    }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        return this->controlling_->QueryInterface(riid, object);
    }
    ULONG AddRef() override { return this->controlling_->AddRef(); }
    ULONG Release() override { return this->controlling_->Release(); }

private:
    // The non-delegating unknown: the one reference count of the object.
    class Inner final : public IUnknown {
    public:
        explicit Inner(CComObject* self) : self_(self) {}

        HRESULT QueryInterface(REFIID riid, void** object) override
        {
            if (!object)
                return E_POINTER;
            *object = nullptr;
            if (IsEqualGUID(riid, IID_IUnknown)) {
                AddRef();
                *object = static_cast<IUnknown*>(this);
                return S_OK;
            }
            // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDelete): it misreads the atomic count
            void* found = FindInterface(T::Interfaces(), static_cast<T*>(self_), riid);
            if (!found)
                return E_NOINTERFACE;
            // Through the controlling unknown: an aggregated interface counts for the outer.
            self_->AddRef();
            *object = found;
            return S_OK;
        }
        ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
        ULONG Release() override
        {
            const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
            if (left == 0)
                delete self_; // nothing of *this is touched after this line
            return left;
        }

    private:
        CComObject* self_;
        std::atomic<ULONG> refs_{0};
    };

    // Holds the object during creation; the object dies here unless something took a
    // reference of its own.
    struct Own {
        explicit Own(CComObject* p) : p_(p) { p_->inner_.AddRef(); }
        ~Own() { p_->inner_.Release(); }
        Own(const Own&) = delete;
        Own& operator=(const Own&) = delete;
        CComObject* p_;
    };

    explicit CComObject(IUnknown* outer) : inner_(this)
    {
        this->own_ = &inner_;
        this->controlling_ = outer ? outer : static_cast<IUnknown*>(&inner_);
    }
    ~CComObject() = default;

    // Nothing throws past here: a constructor that runs out of memory is E_OUTOFMEMORY.
    static CComObject* New(IUnknown* outer) noexcept
    {
        try {
            return new (std::nothrow) CComObject(outer);
        } catch (...) {
            return nullptr;
        }
    }

    Inner inner_;
};

} // namespace Platform::Com
