// Objects of the COM layer: the interface map, reference counts, aggregation, the class
// factory and the module's lock count, safety and site, and the apartment rule.
#include "CalcObject.h"
#include "TestUnknowns.h"

#include "platform/comlite/Module.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace CalcTest;
using Platform::CRefPtr;
using Platform::Com::CClassFactory;
using Platform::Com::CComObject;
using Platform::Com::ModuleLockCount;

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. On failure
// it returns an empty pointer.
template <class I> CRefPtr<I> Query(IUnknown* from, const IID& iid)
{
    CRefPtr<I> out;
    EXPECT_EQ(from->QueryInterface(iid, reinterpret_cast<void**>(out.AdoptOut())), S_OK);
    return out;
}

// Makes an unaggregated CCalc and returns its IUnknown, which is the identity every interface is
// compared against.
CRefPtr<IUnknown> NewCalc()
{
    CRefPtr<IUnknown> calc;
    EXPECT_EQ(CComObject<CCalc>::Instantiate(nullptr, IID_IUnknown,
                                             reinterpret_cast<void**>(calc.AdoptOut())),
              S_OK);
    return calc;
}

TEST(ComObject, AnswersExactlyItsInterfaceMap)
{
    const CRefPtr<IUnknown> calc = NewCalc();
    // These are all the interfaces CCalc must answer. Any other IID, the class factory's included,
    // must get E_NOINTERFACE.
    const IID* answered[] = {&IID_IUnknown,          &IID_ICalc,
                             &IID_IDispatch,         &IID_IConnectionPointContainer,
                             &IID_IObjectSafety,     &IID_IObjectWithSite,
                             &IID_IProvideClassInfo, &IID_IProvideClassInfo2,
                             &IID_ISupportErrorInfo};
    for (const IID* iid : answered) {
        // GuidToString yields UTF-16, and each unit is narrowed for the trace text.
        const std::u16string text = GuidToString(*iid);
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        CRefPtr<IUnknown> p;
        EXPECT_EQ(calc->QueryInterface(*iid, reinterpret_cast<void**>(p.AdoptOut())), S_OK);
        EXPECT_TRUE(p);
        // Every interface leads back to the same identity.
        EXPECT_EQ(Query<IUnknown>(p.get(), IID_IUnknown).get(), calc.get());
    }

    // A self-pointing sentinel shows that the refused query wrote nullptr.
    void* none = &none;
    EXPECT_EQ(calc->QueryInterface(IID_INotImplemented, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(calc->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(calc->QueryInterface(IID_ICalc, nullptr), E_POINTER);

    // IDispatch is the dual interface's own pointer.
    EXPECT_EQ(static_cast<IDispatch*>(Query<ICalc>(calc.get(), IID_ICalc).get()),
              Query<IDispatch>(calc.get(), IID_IDispatch).get());
}

TEST(ComObject, TheLastReleaseDestroysAndUnlocksTheModule)
{
    // Other tests in the same process may still hold module locks, so every count is checked
    // relative to this one.
    const long before = ModuleLockCount();
    ICalc* calc = nullptr;
    // The new object carries one reference, held by calc, and adds one module lock.
    ASSERT_EQ(CComObject<CCalc>::Instantiate(nullptr, IID_ICalc, reinterpret_cast<void**>(&calc)),
              S_OK);
    EXPECT_EQ(ModuleLockCount(), before + 1);
    // AddRef and Release return the new count, going 1 to 2 to 1 to 0. At 0 the object is
    // destroyed and its module lock is dropped.
    EXPECT_EQ(calc->AddRef(), 2u);
    EXPECT_EQ(calc->Release(), 1u);
    EXPECT_EQ(calc->Release(), 0u);
    EXPECT_EQ(ModuleLockCount(), before);

    // A failed creation leaves nothing behind.
    void* out = &out;
    // The object is made before the query fails, so this checks it is destroyed, its lock returned
    // and the out pointer nulled.
    EXPECT_EQ(CComObject<CCalc>::Instantiate(nullptr, IID_INotImplemented, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ModuleLockCount(), before);
}

TEST(ComObject, AggregatedInterfacesDelegateToTheOuterObject)
{
    const long before = ModuleLockCount();
    // The stack object's count starts at 0, and the AddRef gives it the one reference the checks
    // below start from.
    COuter outer;
    outer.AddRef();

    void* refused = &refused;
    // With an outer present, only IUnknown may be requested. Any other interface is refused before
    // an object is kept.
    EXPECT_EQ(CComObject<CCalc>::Instantiate(&outer, IID_ICalc, &refused), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(ModuleLockCount(), before);

    // The inner object's own unknown is stored in outer.inner. The outer owns it and is the only
    // one to release it.
    ASSERT_EQ(CComObject<CCalc>::Instantiate(&outer, IID_IUnknown,
                                             reinterpret_cast<void**>(outer.inner.AdoptOut())),
              S_OK);
    EXPECT_EQ(outer.refs, 1u); // the inner unknown is counted by the inner object only

    {
        // Reached through the outer; its references count for the outer.
        CRefPtr<ICalc> calc = Query<ICalc>(&outer, IID_ICalc);
        // Interfaces reached through the outer count on the outer, going 1 to 2.
        EXPECT_EQ(outer.refs, 2u);
        CRefPtr<IDispatch> disp = Query<IDispatch>(calc.get(), IID_IDispatch);
        // A query on an inner interface is passed on to the outer, so its count goes from 2 to 3.
        EXPECT_EQ(outer.refs, 3u);
        // The inner interfaces answer IUnknown with the outer's identity.
        CRefPtr<IUnknown> identity = Query<IUnknown>(calc.get(), IID_IUnknown);
        EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
        INT sum = 0;
        EXPECT_EQ(calc->Add(2, 3, &sum), S_OK);
        EXPECT_EQ(sum, 5);
    }
    // The three pointers in the block were released, so the outer is back to its own single
    // reference.
    EXPECT_EQ(outer.refs, 1u);

    // The outer's own release of the inner unknown destroys the inner object.
    outer.inner.Reset();
    EXPECT_EQ(ModuleLockCount(), before);
}

TEST(ComObject, TheFactoryMakesObjectsAndHoldsTheModule)
{
    const long before = ModuleLockCount();
    // While it is alive, the factory itself holds one module lock, so the module must not report
    // that it can unload.
    CRefPtr<IClassFactory> factory;
    ASSERT_EQ(CClassFactory<CCalc>::GetClassObject(IID_IClassFactory,
                                                   reinterpret_cast<void**>(factory.AdoptOut())),
              S_OK);
    EXPECT_EQ(ModuleLockCount(), before + 1);
    EXPECT_EQ(Platform::Com::ModuleCanUnloadNow(), S_FALSE);

    CRefPtr<IDispatch> disp;
    ASSERT_EQ(
        factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(disp.AdoptOut())),
        S_OK);
    // Each object the factory makes adds its own lock: one for the factory and one for disp.
    EXPECT_EQ(ModuleLockCount(), before + 2);
    COuter outer;
    void* refused = &refused;
    // The factory refuses an outer object just as Instantiate does.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IDispatch, &refused), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);
    disp.Reset();

    // LockServer(TRUE) adds a lock that outlives the factory that took it.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    EXPECT_EQ(ModuleLockCount(), before + 1); // the lock alone keeps the module
    // The lock is released through another factory, as a host would do it.
    ASSERT_EQ(CClassFactory<CCalc>::GetClassObject(IID_IClassFactory,
                                                   reinterpret_cast<void**>(factory.AdoptOut())),
              S_OK);
    // The lock is not tied to a factory, so any factory can drop it.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(ModuleLockCount(), before);
    // Only when nothing else in the process holds a lock can the unload answer be S_OK.
    if (before == 0) {
        EXPECT_EQ(Platform::Com::ModuleCanUnloadNow(), S_OK);
    }
}

TEST(ComObject, SafetyOptionsFollowTheMaskRules)
{
    const CRefPtr<IUnknown> calc = NewCalc();
    const CRefPtr<IObjectSafety> safety = Query<IObjectSafety>(calc.get(), IID_IObjectSafety);

    // Each step is one SetInterfaceSafetyOptions call, its expected result, and the enabled bits
    // read back afterwards.
    struct Step {
        const IID* iid;
        DWORD mask, enabled;
        HRESULT hr;
        DWORD current; // after the step
    };
    // Supported bits are 3. Trace: (3,1) gives 1. A mask with bit 4 (4 or 7) fails whole and
    // leaves 1. Mask 2 with enabled 3 sets only bit 1, giving 3. Mask 1 with enabled 0 clears bit
    // 0, giving 2. An unknown IID and an empty mask leave 2.
    const Step steps[] = {
        {&IID_IDispatch, 3, 1, S_OK, 1},
        {&IID_IDispatch, 4, 4, E_FAIL, 1},   // a bit outside the supported ones
        {&IID_IDispatch, 7, 3, E_FAIL, 1},   // ... even with supported bits beside it
        {&IID_ICalc, 2, 3, S_OK, 3},         // only the masked bit changes
        {&IID_IObjectSafety, 1, 0, S_OK, 2}, //
        {&IID_INotImplemented, 3, 3, E_NOINTERFACE, 2},
        {&IID_IDispatch, 0, 3, S_OK, 2}, // an empty mask changes nothing
    };
    for (const Step& step : steps) {
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(*step.iid, step.mask, step.enabled), step.hr);
        DWORD supported = 0, enabled = 0;
        // Every read goes through IDispatch. Seeing changes made through ICalc and IObjectSafety
        // here shows that one set of bits is shared by the answered interfaces.
        ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
        EXPECT_EQ(supported, 3u);
        EXPECT_EQ(enabled, step.current);
    }
    DWORD supported = 0, enabled = 0;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_INotImplemented, &supported, &enabled),
              E_NOINTERFACE);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled), E_POINTER);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, nullptr), E_POINTER);
}

TEST(ComObject, TheSiteIsKeptAndAnswersForItself)
{
    // Both unknowns outlive calc, so their counts can still be read after the object is gone.
    CCountedUnknown site(&IID_IObjectSafety), other;
    {
        const CRefPtr<IUnknown> calc = NewCalc();
        const CRefPtr<IObjectWithSite> withSite =
            Query<IObjectWithSite>(calc.get(), IID_IObjectWithSite);

        void* got = &got;
        EXPECT_EQ(withSite->GetSite(IID_IUnknown, nullptr), E_POINTER);
        // With no site set, the call fails and the out pointer is nulled.
        EXPECT_EQ(withSite->GetSite(IID_IUnknown, &got), E_FAIL);
        EXPECT_EQ(got, nullptr);

        // The object keeps one reference on its site, and setting the same site again does not add
        // a second one.
        EXPECT_EQ(withSite->SetSite(&site), S_OK);
        EXPECT_EQ(site.refs, 1u);
        EXPECT_EQ(withSite->SetSite(&site), S_OK); // the same site again: no change
        EXPECT_EQ(site.refs, 1u);

        // GetSite queries the site, and that adds a reference the caller must release, as the next
        // lines do.
        EXPECT_EQ(withSite->GetSite(IID_IObjectSafety, &got), S_OK);
        EXPECT_EQ(got, static_cast<IUnknown*>(&site));
        EXPECT_EQ(site.refs, 2u);
        site.Release();
        EXPECT_EQ(withSite->GetSite(IID_IDispatch, &got), E_NOINTERFACE);

        // Replacing the site releases the old one and takes a reference on the new one.
        EXPECT_EQ(withSite->SetSite(&other), S_OK);
        EXPECT_EQ(site.refs, 0u);
        EXPECT_EQ(other.refs, 1u);
    }
    // The object's end releases the site it kept.
    EXPECT_EQ(other.refs, 0u);
}

// Everything but the IUnknown members is refused off the creating thread.
TEST(ComObject, CallsFromAnotherThreadAreRefused)
{
    // Every pointer, the connection point included, is obtained on the creating thread before the
    // other thread starts.
    const CRefPtr<IUnknown> calc = NewCalc();
    const CRefPtr<ICalc> icalc = Query<ICalc>(calc.get(), IID_ICalc);
    const CRefPtr<IObjectSafety> safety = Query<IObjectSafety>(calc.get(), IID_IObjectSafety);
    const CRefPtr<IObjectWithSite> site = Query<IObjectWithSite>(calc.get(), IID_IObjectWithSite);
    const CRefPtr<IConnectionPointContainer> container =
        Query<IConnectionPointContainer>(calc.get(), IID_IConnectionPointContainer);
    CRefPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID_ICalcEvents, point.AdoptOut()), S_OK);

    std::thread([&] {
        INT sum = 0;
        // Dispatch, safety, site and connection calls from this thread are all refused with
        // RPC_E_WRONG_THREAD.
        EXPECT_EQ(icalc->Add(1, 2, &sum), RPC_E_WRONG_THREAD);
        UINT count = 0;
        EXPECT_EQ(icalc->GetTypeInfoCount(&count), RPC_E_WRONG_THREAD);
        OLECHAR* names[] = {const_cast<OLECHAR*>(u"Add")};
        DISPID id = 0;
        EXPECT_EQ(icalc->GetIDsOfNames(IID_NULL, names, 1, 0, &id), RPC_E_WRONG_THREAD);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        EXPECT_EQ(icalc->Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
                  RPC_E_WRONG_THREAD);
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 3, 3), RPC_E_WRONG_THREAD);
        EXPECT_EQ(site->SetSite(nullptr), RPC_E_WRONG_THREAD);
        CRefPtr<IConnectionPoint> found;
        EXPECT_EQ(container->FindConnectionPoint(DIID_ICalcEvents, found.AdoptOut()),
                  RPC_E_WRONG_THREAD);
        CCountedUnknown sink(&DIID_ICalcEvents);
        DWORD cookie = 0;
        // A refused Advise takes no reference on the sink.
        EXPECT_EQ(point->Advise(&sink, &cookie), RPC_E_WRONG_THREAD);
        EXPECT_EQ(sink.refs, 0u);

        // Counting and identity work anywhere.
        EXPECT_EQ(Query<IDispatch>(calc.get(), IID_IDispatch).get(),
                  static_cast<IDispatch*>(icalc.get()));
    }).join();

    // Nothing ran: the object still answers on its own thread, untouched.
    DWORD supported = 0, enabled = 9;
    // enabled starts at 9, so a successful read must overwrite it. A 0 shows the refused set of 3
    // and 3 changed nothing.
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(enabled, 0u);
    // The counter stays 0, which shows that none of the refused calls reached the object's own
    // code.
    EXPECT_EQ(static_cast<CCalc*>(icalc.get())->touches, 0);

    // And an object made on another thread belongs to that thread.
    CRefPtr<ICalc> foreign;
    // The object belongs to the thread that made it, and calls from here stay refused after that
    // thread has ended.
    std::thread([&] {
        ASSERT_EQ(CComObject<CCalc>::Instantiate(nullptr, IID_ICalc,
                                                 reinterpret_cast<void**>(foreign.AdoptOut())),
                  S_OK);
    }).join();
    INT sum = 0;
    EXPECT_EQ(foreign->Add(1, 2, &sum), RPC_E_WRONG_THREAD);
}

} // namespace
