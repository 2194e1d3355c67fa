/*
 * Implements the connection point embedded in an object, the snapshot enumerators for its
 * connections and for a container's points, and the two helpers IConnectionPointContainerImpl
 * calls. CConnectionPoint borrows its owner's CComObjectRoot for reference counting and apartment
 * checks, and keeps advised sinks with their cookies in a vector. Enumerators are CComObject
 * instances made through CEnumSnapshot::Make, each owning its own vector of references and a
 * position, so later Advise or Unadvise calls do not change what an existing enumerator returns.
 */
#include "platform/comlite/ConnectionPointImpl.h"

#include <algorithm>
#include <new>

namespace Platform::Com {

namespace {

// Copying out of a snapshot: the receiver of each item owns one reference.
IConnectionPoint* HandOut(const CRefPtr<IConnectionPoint>& item)
{
    // Retain adds a reference and Detach gives it to the caller, so the snapshot keeps its own
    // while each fetched pointer carries one more.
    return CRefPtr<IConnectionPoint>::Retain(item.get()).Detach();
}

CONNECTDATA HandOut(const std::pair<DWORD, CRefPtr<IUnknown>>& item)
{
    // The sink's added reference goes into pUnk, which the receiver of the CONNECTDATA releases;
    // the cookie is copied as stored.
    return {CRefPtr<IUnknown>::Retain(item.second.get()).Detach(), item.first};
}

template <class IEnum, class Item, class Out>
class CEnumSnapshot : public CComObjectRoot, public IEnum {
public:
    static std::span<const InterfaceEntry> Interfaces()
    {
        static const InterfaceEntry kMap[] = {Entry<CEnumSnapshot, IEnum>(EnumIid())};
        return kMap;
    }

    // Takes the items over; position starts at `position`.
    void Init(std::vector<Item> items, std::size_t position)
    {
        items_ = std::move(items);
        position_ = position;
    }

    // celt items into rgelt; pcFetched may be null only when celt is 1. S_OK when all celt
    // were fetched, S_FALSE when fewer were left.
    HRESULT Next(ULONG celt, Out* rgelt, ULONG* pcFetched) override
    {
        if (const HRESULT hr = CheckApartment(); FAILED(hr))
            return hr;
        if (!rgelt || (celt != 1 && !pcFetched))
            return E_POINTER;
        ULONG fetched = 0;
        while (fetched < celt && position_ < items_.size())
            rgelt[fetched++] = HandOut(items_[position_++]);
        if (pcFetched)
            *pcFetched = fetched;
        // With celt 3 and 2 items left, two are written, *pcFetched is 2 and the answer is
        // S_FALSE; celt 0 writes nothing and answers S_OK.
        return fetched == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override
    {
        if (const HRESULT hr = CheckApartment(); FAILED(hr))
            return hr;
        // position_ never passes items_.size(), so left cannot wrap: with 5 items at position 3
        // and celt 4, left is 2, position_ becomes 5 and the result is S_FALSE.
        const std::size_t left = items_.size() - position_;
        position_ += std::min<std::size_t>(celt, left);
        return celt <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        if (const HRESULT hr = CheckApartment(); FAILED(hr))
            return hr;
        position_ = 0;
        return S_OK;
    }
    // The clone has its own copy of the snapshot and the same position.
    HRESULT Clone(IEnum** ppEnum) override
    {
        if (const HRESULT hr = CheckApartment(); FAILED(hr))
            return hr;
        return Make(items_, position_, ppEnum);
    }

    static HRESULT Make(const std::vector<Item>& items, std::size_t position, IEnum** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        CRefPtr<CComObject<CEnumSnapshot>> created;
        const HRESULT hr = CComObject<CEnumSnapshot>::Create(&created);
        if (FAILED(hr))
            return hr;
        try {
            // Init takes items by value, so the vector copy, and any bad_alloc from it, happens
            // here, after the object was created.
            created->Init(items, position);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        *out = created.Detach();
        return S_OK;
    }

private:
    static const IID& EnumIid()
    {
        // Any IEnum other than IEnumConnections is answered as IEnumConnectionPoints, so only the
        // two aliases below are meaningful.
        if constexpr (std::is_same_v<IEnum, IEnumConnections>)
            return IID_IEnumConnections;
        else
            return IID_IEnumConnectionPoints;
    }

    std::vector<Item> items_;
    std::size_t position_ = 0;
};

using CEnumConnections =
    CEnumSnapshot<IEnumConnections, std::pair<DWORD, CRefPtr<IUnknown>>, CONNECTDATA>;
using CEnumConnectionPoints =
    CEnumSnapshot<IEnumConnectionPoints, CRefPtr<IConnectionPoint>, IConnectionPoint*>;

} // namespace

CConnectionPoint::CConnectionPoint(const CComObjectRoot& owner,
                                   IConnectionPointContainer& container, const IID& iid)
    : owner_(owner), container_(container), iid_(iid)
{
}

CConnectionPoint::~CConnectionPoint() = default;

std::vector<IUnknown*> CConnectionPoint::Sinks() const
{
    // The result is a separate vector, so an Unadvise made while events fire over it does not
    // disturb the loop; the pointers carry no reference.
    std::vector<IUnknown*> sinks;
    for (const Connection& c : connections_)
        sinks.push_back(c.sink.get());
    return sinks;
}

HRESULT CConnectionPoint::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IConnectionPoint))
        return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IConnectionPoint*>(this);
    return S_OK;
}

ULONG CConnectionPoint::AddRef()
{
    // The point has no count of its own: every reference to it is one on the object it is embedded
    // in.
    return owner_.ControllingUnknown()->AddRef();
}

ULONG CConnectionPoint::Release()
{
    return owner_.ControllingUnknown()->Release();
}

HRESULT CConnectionPoint::GetConnectionInterface(IID* pIID)
{
    if (const HRESULT hr = owner_.CheckApartment(); FAILED(hr))
        return hr;
    if (!pIID)
        return E_POINTER;
    *pIID = iid_;
    return S_OK;
}

HRESULT CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (const HRESULT hr = owner_.CheckApartment(); FAILED(hr))
        return hr;
    if (!ppCPC)
        return E_POINTER;
    container_.AddRef();
    *ppCPC = &container_;
    return S_OK;
}

HRESULT CConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    if (const HRESULT hr = owner_.CheckApartment(); FAILED(hr))
        return hr;
    if (!pdwCookie)
        return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink)
        return E_POINTER;
    CRefPtr<IUnknown> sink;
    // AdoptOut lets QueryInterface store its reference straight into sink; a success that leaves
    // it null is refused too.
    if (FAILED(pUnkSink->QueryInterface(iid_, reinterpret_cast<void**>(sink.AdoptOut()))) || !sink)
        return CONNECT_E_CANNOTCONNECT;
    try {
        connections_.push_back({nextCookie_, std::move(sink)});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    *pdwCookie = nextCookie_++;
    return S_OK;
}

HRESULT CConnectionPoint::Unadvise(DWORD dwCookie)
{
    if (const HRESULT hr = owner_.CheckApartment(); FAILED(hr))
        return hr;
    // Cookies are unique within a point, so the first match is the only one.
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [&](const Connection& c) { return c.cookie == dwCookie; });
    if (it == connections_.end())
        return CONNECT_E_NOCONNECTION;
    // The sink is released after it left the list: its Release may call back into us.
    CRefPtr<IUnknown> leaving = std::move(it->sink);
    // erase keeps the remaining connections in advise order, the order Sinks reports.
    connections_.erase(it);
    return S_OK;
}

HRESULT CConnectionPoint::EnumConnections(IEnumConnections** ppEnum)
{
    if (const HRESULT hr = owner_.CheckApartment(); FAILED(hr))
        return hr;
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    // Each pair copies the CRefPtr, so the snapshot holds its own references while Make copies it
    // once more into the enumerator.
    std::vector<std::pair<DWORD, CRefPtr<IUnknown>>> snapshot;
    try {
        for (const Connection& c : connections_)
            snapshot.emplace_back(c.cookie, c.sink);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return CEnumConnections::Make(snapshot, 0, ppEnum);
}

HRESULT FindInPoints(std::span<CConnectionPoint* const> points, REFIID riid,
                     IConnectionPoint** ppCP)
{
    if (!ppCP)
        return E_POINTER;
    *ppCP = nullptr;
    // Points are searched in registration order; the first with a matching IID is returned.
    for (CConnectionPoint* point : points) {
        if (IsEqualGUID(point->Iid(), riid)) {
            point->AddRef();
            *ppCP = point;
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT EnumerateConnectionPoints(std::span<CConnectionPoint* const> points,
                                  IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    std::vector<CRefPtr<IConnectionPoint>> snapshot;
    try {
        for (CConnectionPoint* point : points)
            snapshot.push_back(CRefPtr<IConnectionPoint>::Retain(point));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return CEnumConnectionPoints::Make(snapshot, 0, ppEnum);
}

} // namespace Platform::Com
