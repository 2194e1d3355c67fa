// The PellorWeb object's COM rules: its interfaces, safety options, site, the event point
// whose sinks are never called, aggregation and the apartment.
#include "PellorWebTestKit.h"

#include "platform/comlite/ClassFactoryImpl.h"
#include "platform/comlite/ClassInfo.h"
#include "platform/comlite/ConnectionPoint.h"
#include "platform/comlite/ObjectSafety.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace pellorwebtest;

// Counts its references and fails the test on any call beyond IUnknown's. As an event sink
// it answers the event interface and IDispatch.
class CSink : public IDispatch {
public:
    // The out pointer is cleared first so a refusal leaves null. All three accepted IIDs return
    // the same IDispatch pointer with one added reference.
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        *object = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch) ||
            IsEqualGUID(riid, DIID__IPellorWebEvents)) {
            AddRef();
            *object = static_cast<IDispatch*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // Release never deletes, because sinks live on the test's stack. refs only counts, so tests
    // can check that every reference was returned.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return Called(); }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return Called(); }
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return Called(); }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return Called();
    }

    std::atomic<ULONG> refs{0};
    int calls = 0;

private:
    // Every IDispatch member lands here. Each call is counted and answered with E_NOTIMPL, so a
    // non-zero calls shows the object used the sink.
    HRESULT Called()
    {
        ++calls;
        return E_NOTIMPL;
    }
};

// A minimal controlling unknown. It answers IUnknown itself and forwards every other query to
// inner, which must be set before such a query. Like CSink it counts references and never deletes
// itself.
class COuter : public IUnknown {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (IsEqualGUID(riid, IID_IUnknown)) {
            AddRef();
            *object = this;
            return S_OK;
        }
        return inner->QueryInterface(riid, object);
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }

    std::atomic<ULONG> refs{0};
    CRefPtr<IUnknown> inner;
};

// A refused query is recorded as a non-fatal failure and yields an empty pointer.
template <class I> CRefPtr<I> Query(IUnknown* from, const IID& iid)
{
    CRefPtr<I> out;
    EXPECT_EQ(from->QueryInterface(iid, reinterpret_cast<void**>(out.AdoptOut())), S_OK);
    return out;
}

// The object must answer exactly the listed interfaces, refuse the others with a null out pointer,
// and give the same pointer for IDispatch and IPellorWeb.
TEST(PellorWebObject, AnswersItsInterfaceList)
{
    const CRefPtr<IDispatch> web = NewPellorWeb();
    const IID* answered[] = {&IID_IUnknown,          &IID_IPellorWeb,
                             &IID_IDispatch,         &IID_IConnectionPointContainer,
                             &IID_IObjectWithSite,   &IID_IObjectSafety,
                             &IID_IProvideClassInfo, &IID_IProvideClassInfo2,
                             &IID_ISupportErrorInfo};
    for (const IID* iid : answered) {
        CRefPtr<IUnknown> p;
        EXPECT_EQ(web->QueryInterface(*iid, reinterpret_cast<void**>(p.AdoptOut())), S_OK);
    }
    const IID* refused[] = {&IID_IClassFactory, &IID_IConnectionPoint, &DIID__IPellorWebEvents,
                            &IID_ITypeInfo, &IID_IErrorInfo};
    for (const IID* iid : refused) {
        // p points at itself beforehand so the check can see the refusal null it.
        void* p = &p;
        EXPECT_EQ(web->QueryInterface(*iid, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
    }
    // IDispatch is IPellorWeb's own pointer.
    EXPECT_EQ(static_cast<IDispatch*>(Query<IPellorWeb>(web.get(), IID_IPellorWeb).get()),
              web.get());
}

TEST(PellorWebObject, SafetyOptionsFollowTheirRules)
{
    const CRefPtr<IDispatch> web = NewPellorWeb();
    const CRefPtr<IObjectSafety> safety = Query<IObjectSafety>(web.get(), IID_IObjectSafety);
    // Both outputs start at 9 so the test can see the call overwrite them.
    DWORD supported = 9, enabled = 9;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    // 3 means INTERFACESAFE_FOR_UNTRUSTED_CALLER (1) and INTERFACESAFE_FOR_UNTRUSTED_DATA (2).
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 0u); // nothing enabled at creation

    struct Step {
        const char* what;
        const IID* iid;
        DWORD mask, enabled;
        HRESULT hr;
        DWORD current;
    };
    // The steps share one enabled set, read back through IID_IUnknown after each Set. The value
    // runs 0, stays 0 (mask 4 rejected whole), becomes 1, stays 1, becomes 1|2 = 3, becomes 3 & ~1
    // = 2, and stays 2 for the interface the object lacks.
    const Step steps[] = {
        {"mask 4 is outside the supported options", &IID_IDispatch, 4, 4, E_FAIL, 0},
        {"mask 3 enabled 1", &IID_IPellorWeb, 3, 1, S_OK, 1},
        {"mask 4 again leaves 1", &IID_IDispatch, 4, 0, E_FAIL, 1},
        {"only the masked bit changes", &IID_IObjectWithSite, 2, 2, S_OK, 3},
        {"clearing the caller bit", &IID_IConnectionPointContainer, 1, 0, S_OK, 2},
        {"an interface the object lacks", &IID_IClassFactory, 3, 3, E_NOINTERFACE, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(*step.iid, step.mask, step.enabled), step.hr);
        ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IUnknown, &supported, &enabled), S_OK);
        EXPECT_EQ(enabled, step.current);
    }
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IClassFactory, &supported, &enabled),
              E_NOINTERFACE);
    // A null out pointer is refused for either output.
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled), E_POINTER);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, nullptr), E_POINTER);
}

// The site holds exactly one reference, even when set twice. Replacing the site releases the old
// one, and the object's own release drops the last. GetSite queries the site for the requested
// interface.
TEST(PellorWebObject, TheSiteIsKeptAndAsked)
{
    CSink site, other;
    {
        const CRefPtr<IDispatch> web = NewPellorWeb();
        const CRefPtr<IObjectWithSite> withSite =
            Query<IObjectWithSite>(web.get(), IID_IObjectWithSite);
        void* got = &got;
        EXPECT_EQ(withSite->GetSite(IID_IUnknown, nullptr), E_POINTER);
        // With no site set, GetSite fails and still nulls the out pointer.
        EXPECT_EQ(withSite->GetSite(IID_IUnknown, &got), E_FAIL);
        EXPECT_EQ(got, nullptr);

        ASSERT_EQ(withSite->SetSite(&site), S_OK);
        EXPECT_EQ(site.refs, 1u);
        ASSERT_EQ(withSite->SetSite(&site), S_OK);
        // Setting the same site again does not add a second reference.
        EXPECT_EQ(site.refs, 1u);
        ASSERT_EQ(withSite->GetSite(IID_IDispatch, &got), S_OK);
        EXPECT_EQ(got, static_cast<IDispatch*>(&site));
        // This returns the reference that GetSite added.
        site.Release();
        // CSink does not answer IObjectSafety, so the site's own refusal comes back.
        EXPECT_EQ(withSite->GetSite(IID_IObjectSafety, &got), E_NOINTERFACE);

        ASSERT_EQ(withSite->SetSite(&other), S_OK);
        EXPECT_EQ(site.refs, 0u);
        EXPECT_EQ(other.refs, 1u);
    }
    EXPECT_EQ(other.refs, 0u);              // released with the object
    EXPECT_EQ(site.calls + other.calls, 0); // no member uses the site
}

// Sinks can be advised on the events connection point, enumerated and unadvised, but no member
// call, successful or failing, ever reaches them.
TEST(PellorWebObject, AnAdvisedSinkIsNeverCalled)
{
    CSink sink;
    {
        const CRefPtr<IDispatch> web = NewPellorWeb();
        const CRefPtr<IConnectionPointContainer> container =
            Query<IConnectionPointContainer>(web.get(), IID_IConnectionPointContainer);
        CRefPtr<IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(DIID__IPellorWebEvents, point.AdoptOut()), S_OK);
        CRefPtr<IConnectionPoint> other;
        // The events dispinterface is the only connection point the object offers.
        EXPECT_EQ(container->FindConnectionPoint(IID_IPellorWeb, other.AdoptOut()),
                  CONNECT_E_NOCONNECTION);

        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
        EXPECT_NE(cookie, 0u);
        EXPECT_EQ(sink.refs, 1u);

        CVariant result;
        // These calls read orvuploadpath, orvresult and MessageID and call WavFileStop. The
        // pcmtowave call below fails on its source. None of them may call the sink.
        for (DISPID id : {4, 8, 19, 21})
            EXPECT_EQ(
                CallWithText(web.get(), id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result),
                S_OK);
        EXPECT_EQ(CallWithText(web.get(), 20, DISPATCH_METHOD, {u"/nonexistent/a.pcm"}, &result),
                  S_OK);

        CRefPtr<IEnumConnections> e;
        ASSERT_EQ(point->EnumConnections(e.AdoptOut()), S_OK);
        CONNECTDATA data{};
        // Next returns pUnk with a reference added, which is returned on the next line.
        ASSERT_EQ(e->Next(1, &data, nullptr), S_OK);
        EXPECT_EQ(data.dwCookie, cookie);
        data.pUnk->Release();
        e.Reset(); // its snapshot held a reference of its own
        // A cookie that was never handed out is refused and leaves the sink advised.
        EXPECT_EQ(point->Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
        EXPECT_EQ(point->Unadvise(cookie), S_OK);
        EXPECT_EQ(sink.refs, 0u);
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK); // left advised for the final release
    }
    // Destroying the object releases the sink that was still advised.
    EXPECT_EQ(sink.refs, 0u);
    EXPECT_EQ(sink.calls, 0);
}

// Creating under an outer unknown works only when IID_IUnknown is requested. Queries through the
// inner object then delegate to the outer, and every module lock is returned at the end.
TEST(PellorWebObject, WorksAggregated)
{
    // The module lock count is taken first so it can be compared once factory and object are gone.
    const long before = Platform::Com::ModuleLockCount();
    CRefPtr<IClassFactory> factory;
    ASSERT_EQ(Platform::Com::CClassFactory<PellorCOM::CPellorWeb>::GetClassObject(
                  IID_IClassFactory, reinterpret_cast<void**>(factory.AdoptOut())),
              S_OK);
    COuter outer;
    outer.AddRef();
    void* refused = &refused;
    // Aggregated creation for any IID but IUnknown is refused and nulls the out pointer.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IPellorWeb, &refused), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown,
                                      reinterpret_cast<void**>(outer.inner.AdoptOut())),
              S_OK);
    {
        CRefPtr<IDispatch> disp = Query<IDispatch>(&outer, IID_IDispatch);
        // 2 is the AddRef at 701 plus the reference the delegated IDispatch query added to the
        // outer.
        EXPECT_EQ(outer.refs, 2u);
        // Asking the inner object's IDispatch for IUnknown yields the outer, which preserves COM
        // identity.
        EXPECT_EQ(Query<IUnknown>(disp.get(), IID_IUnknown).get(), static_cast<IUnknown*>(&outer));
        CVariant state;
        EXPECT_EQ(CallWithText(disp.get(), 19, DISPATCH_METHOD, {}, &state), S_OK);
        EXPECT_EQ(state.value().boolVal, 1);
        // Safety asks the object's own interfaces, not the outer's.
        CRefPtr<IObjectSafety> safety = Query<IObjectSafety>(&outer, IID_IObjectSafety);
        DWORD supported = 0, enabled = 0;
        EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IPellorWeb, &supported, &enabled), S_OK);
    }
    // Leaving the scope returns the references taken through the outer.
    EXPECT_EQ(outer.refs, 1u);
    outer.inner.Reset();
    factory.Reset();
    EXPECT_EQ(Platform::Com::ModuleLockCount(), before);
}

// ISupportErrorInfo covers IPellorWeb only. A failing IPellorWeb member sets error information
// naming that interface and the versioned ProgID as its source.
TEST(PellorWebObject, AFailedMemberLeavesErrorInformation)
{
    const CRefPtr<IDispatch> web = NewPellorWeb();
    const CRefPtr<ISupportErrorInfo> support =
        Query<ISupportErrorInfo>(web.get(), IID_ISupportErrorInfo);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IPellorWeb), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IObjectSafety), S_FALSE);

    const CRefPtr<IPellorWeb> pellor = Query<IPellorWeb>(web.get(), IID_IPellorWeb);
    // A null out pointer makes the member fail with E_POINTER and record error information.
    EXPECT_EQ(pellor->WavFileStop(nullptr), E_POINTER);
    CRefPtr<IErrorInfo> error;
    // Reserved argument 0 takes the error object the failed call left on this thread.
    ASSERT_EQ(GetErrorInfo(0, error.AdoptOut()), S_OK);
    GUID iid{};
    EXPECT_EQ(error->GetGUID(&iid), S_OK);
    EXPECT_EQ(iid, IID_IPellorWeb);
    Platform::CBstr source;
    EXPECT_EQ(error->GetSource(source.AdoptOut()), S_OK);
    EXPECT_EQ(source.View(), u"PellorCOM.PellorWeb.1");
}

// Calls from a thread other than the creating one are refused with RPC_E_WRONG_THREAD, both direct
// and through IDispatch. Out values stay untouched (7 and VT_EMPTY), and the same call succeeds on
// the creating thread.
TEST(PellorWebObject, CallsOffItsThreadAreRefused)
{
    const CRefPtr<IDispatch> web = NewPellorWeb();
    const CRefPtr<IPellorWeb> pellor = Query<IPellorWeb>(web.get(), IID_IPellorWeb);
    std::thread([&] {
        VARIANT_BOOL state = 7;
        EXPECT_EQ(pellor->WavFileStop(&state), RPC_E_WRONG_THREAD);
        EXPECT_EQ(state, 7);
        BSTR value = nullptr;
        EXPECT_EQ(pellor->get_orvresult(&value), RPC_E_WRONG_THREAD);
        CVariant result;
        EXPECT_EQ(CallWithText(web.get(), 19, DISPATCH_METHOD, {}, &result), RPC_E_WRONG_THREAD);
        EXPECT_EQ(result.vt(), VT_EMPTY);
    }).join();
    VARIANT_BOOL state = 7;
    // Back on the creating thread, the same call runs and stores 1.
    EXPECT_EQ(pellor->WavFileStop(&state), S_OK);
    EXPECT_EQ(state, 1);
}

} // namespace
