// Connection points of an object: one CConnectionPoint per outgoing (event) interface,
// embedded in the object, and the IConnectionPointContainer face that finds them.
//
// Conventions:
// 1. A connection point is part of its object: its AddRef and Release are the object's
//    (through the controlling unknown), so a client holding only the point keeps the object
//    alive and GetConnectionPointContainer always works. Its QueryInterface answers
//    IUnknown and IConnectionPoint only.
// 2. Advise keeps the sink's answer to QueryInterface for the event interface (one
//    reference, released by Unadvise or when the object dies); a sink that does not answer
//    is refused with CONNECT_E_CANNOTCONNECT. Cookies start at 1 and are never reused by
//    the same point.
// 3. Enumerators work on a snapshot taken when they are made (each entry holding its own
//    reference); Next hands out references the caller releases.
// 4. All members except AddRef, Release and QueryInterface answer RPC_E_WRONG_THREAD off the
//    object's apartment.
#pragma once

#include "platform/comlite/ComObject.h"
#include "platform/comlite/ConnectionPoint.h"
#include "platform/comlite/RefPtr.h"

#include <span>
#include <utility>
#include <vector>

namespace Platform::Com {

class CConnectionPoint final : public IConnectionPoint {
public:
    // owner is the object the point is embedded in; container its connection-point
    // container interface. Both are borrowed for the object's lifetime.
    CConnectionPoint(const CComObjectRoot& owner, IConnectionPointContainer& container,
                     const IID& iid);
    CConnectionPoint(const CConnectionPoint&) = delete;
    CConnectionPoint& operator=(const CConnectionPoint&) = delete;
    ~CConnectionPoint();

    const IID& Iid() const { return iid_; }
    // The advised sinks (for firing events), in the order they were advised. Borrowed.
    std::vector<IUnknown*> Sinks() const;

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

private:
    struct Connection {
        DWORD cookie;
        CRefPtr<IUnknown> sink;
    };

    const CComObjectRoot& owner_;
    IConnectionPointContainer& container_;
    const IID iid_;
    // Apartment thread only.
    std::vector<Connection> connections_;
    DWORD nextCookie_ = 1;
};

// The shared part of IConnectionPointContainerImpl. E_POINTER; CONNECT_E_NOCONNECTION when no
// point serves riid; E_OUTOFMEMORY.
HRESULT FindInPoints(std::span<CConnectionPoint* const> points, REFIID riid,
                     IConnectionPoint** ppCP);
HRESULT EnumerateConnectionPoints(std::span<CConnectionPoint* const> points,
                                  IEnumConnectionPoints** ppEnum);

// The container's members over the points a class registers with AddConnectionPoint (in its
// constructor). C is the class (a CComObjectRoot).
template <class C> class IConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override
    {
        if (const HRESULT hr = static_cast<const C*>(this)->CheckApartment(); FAILED(hr))
            return hr;
        return EnumerateConnectionPoints(points_, ppEnum);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override
    {
        if (const HRESULT hr = static_cast<const C*>(this)->CheckApartment(); FAILED(hr))
            return hr;
        return FindInPoints(points_, riid, ppCP);
    }

protected:
    // point is borrowed: a member of the same object.
    void AddConnectionPoint(CConnectionPoint& point) { points_.push_back(&point); }

private:
    std::vector<CConnectionPoint*> points_;
};

} // namespace Platform::Com
