// Connection points: finding the point, advising and unadvising sinks, and both enumerators
// with the COM rules for Next, Skip, Reset and Clone.
#include "CalcObject.h"
#include "TestUnknowns.h"

#include <gtest/gtest.h>

namespace {

using namespace CalcTest;
using Platform::CRefPtr;
using Platform::Com::CComObject;
using Platform::Com::ModuleLockCount;

// Each test gets a fresh calculator, seen only as a connection point container, together with its
// event connection point. Both are released either by the test or when the fixture ends.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CComObject<CCalc>::Instantiate(nullptr, IID_IConnectionPointContainer,
                                                 reinterpret_cast<void**>(container.AdoptOut())),
                  S_OK);
        // The later tests rely on point being set, so finding it by DIID_ICalcEvents is asserted
        // here.
        ASSERT_EQ(container->FindConnectionPoint(DIID_ICalcEvents, point.AdoptOut()), S_OK);
    }

    // Advises one sink and checks its cookie. A cookie is never 0, which is why Unadvise(0) fails
    // below.
    DWORD Advise(CCountedUnknown& sink)
    {
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(&sink, &cookie), S_OK);
        EXPECT_NE(cookie, 0u);
        return cookie;
    }

    CRefPtr<IConnectionPointContainer> container;
    CRefPtr<IConnectionPoint> point;
};

TEST_F(ConnectionTest, OnePointServesTheEventInterface)
{
    CRefPtr<IConnectionPoint> none;
    EXPECT_EQ(container->FindConnectionPoint(IID_ICalc, none.AdoptOut()), CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(none);
    EXPECT_EQ(container->FindConnectionPoint(DIID_ICalcEvents, nullptr), E_POINTER);

    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID_ICalcEvents);
    CRefPtr<IConnectionPointContainer> back;
    ASSERT_EQ(point->GetConnectionPointContainer(back.AdoptOut()), S_OK);
    EXPECT_EQ(back.get(), container.get());

    // The point answers for itself only.
    CRefPtr<IUnknown> p;
    EXPECT_EQ(point->QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(p.AdoptOut())),
              S_OK);
    EXPECT_EQ(point->QueryInterface(IID_ICalc, reinterpret_cast<void**>(p.AdoptOut())),
              E_NOINTERFACE);
}

TEST_F(ConnectionTest, ThePointKeepsItsObjectAlive)
{
    // The module count drops by one only when the object itself is destroyed.
    const long before = ModuleLockCount();
    container.Reset();
    EXPECT_EQ(ModuleLockCount(), before); // still there: the point holds it
    CRefPtr<IConnectionPointContainer> back;
    ASSERT_EQ(point->GetConnectionPointContainer(back.AdoptOut()), S_OK);
    back.Reset();
    point.Reset();
    // The object goes only once both the container obtained back through the point and the point
    // itself are released.
    EXPECT_EQ(ModuleLockCount(), before - 1);
}

TEST_F(ConnectionTest, AdviseAndUnadviseFollowTheCookies)
{
    // sink answers DIID_ICalcEvents; stranger answers only IUnknown, so Advise refuses it.
    CCountedUnknown sink(&DIID_ICalcEvents), stranger;
    const DWORD first = Advise(sink);
    // Each Advise holds one reference on the sink. Advising the same sink twice is allowed and
    // makes two connections with two cookies.
    EXPECT_EQ(sink.refs, 1u);
    const DWORD second = Advise(sink);
    EXPECT_NE(first, second);
    EXPECT_EQ(sink.refs, 2u);

    DWORD cookie = 77;
    // On refusal the cookie is zeroed even though it held 77, and the stranger is left with no
    // reference held.
    EXPECT_EQ(point->Advise(&stranger, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(stranger.refs, 0u);
    EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(point->Advise(&sink, nullptr), E_POINTER);

    EXPECT_EQ(point->Unadvise(first), S_OK);
    EXPECT_EQ(sink.refs, 1u);
    // A cookie works once: after Unadvise it is unknown.
    EXPECT_EQ(point->Unadvise(first), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
    // A cookie is never handed out twice.
    const DWORD third = Advise(sink);
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);

    // The object's end releases the sinks still advised.
    point.Reset();
    // Releasing the point alone is not enough; the sinks still advised are let go only when the
    // object is destroyed.
    container.Reset();
    EXPECT_EQ(sink.refs, 0u);
}

TEST_F(ConnectionTest, TheConnectionEnumeratorWalksASnapshot)
{
    CCountedUnknown a(&DIID_ICalcEvents), b(&DIID_ICalcEvents), c(&DIID_ICalcEvents);
    const DWORD cookies[] = {Advise(a), Advise(b), Advise(c)};
    CRefPtr<IEnumConnections> e;
    ASSERT_EQ(point->EnumConnections(e.AdoptOut()), S_OK);
    // One reference comes from the connection and one from the enumerator's snapshot.
    EXPECT_EQ(a.refs, 2u); // the snapshot holds its own references

    // Later changes do not reach the snapshot.
    EXPECT_EQ(point->Unadvise(cookies[1]), S_OK);
    // b loses only the connection's reference; the snapshot still holds its own.
    EXPECT_EQ(b.refs, 1u);

    CONNECTDATA got[3] = {};
    ULONG fetched = 99;
    // fetched is preset to 99 so the test can see it overwritten with 2.
    ASSERT_EQ(e->Next(2, got, &fetched), S_OK);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(got[0].dwCookie, cookies[0]);
    EXPECT_EQ(got[0].pUnk, static_cast<IUnknown*>(&a));
    EXPECT_EQ(got[1].pUnk, static_cast<IUnknown*>(&b));
    EXPECT_EQ(b.refs, 2u); // handed out with a reference
    // The caller owns each pUnk that Next returns, so each one is released.
    got[0].pUnk->Release();
    got[1].pUnk->Release();

    CRefPtr<IEnumConnections> clone;
    ASSERT_EQ(e->Clone(clone.AdoptOut()), S_OK);
    // Asking for three items with one left returns that one together with S_FALSE.
    ASSERT_EQ(e->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(got[0].dwCookie, cookies[2]);
    got[0].pUnk->Release();
    EXPECT_EQ(e->Next(1, got, nullptr), S_FALSE); // the end; one item needs no count
    // Asking for more than one item without a count pointer is refused with E_POINTER, even at the
    // end.
    EXPECT_EQ(e->Next(2, got, nullptr), E_POINTER);

    // The clone kept the position it was made at.
    ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(got[0].dwCookie, cookies[2]);
    got[0].pUnk->Release();

    EXPECT_EQ(e->Reset(), S_OK);
    // Skip(2) from the start lands at position 2 of 3. A second Skip(2) overruns, returns S_FALSE
    // and leaves nothing for Next.
    EXPECT_EQ(e->Skip(2), S_OK);
    EXPECT_EQ(e->Skip(2), S_FALSE);
    EXPECT_EQ(e->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    e.Reset();
    clone.Reset();
    // b reaches 0 because it was unadvised and both snapshots are gone; a and c keep the reference
    // held by their live connection.
    EXPECT_EQ(a.refs, 1u);
    EXPECT_EQ(b.refs, 0u);
    EXPECT_EQ(c.refs, 1u);
    // The sinks die with this test: the object goes first and lets them go.
    point.Reset();
    container.Reset();
    EXPECT_EQ(a.refs, 0u);
    EXPECT_EQ(c.refs, 0u);
}

TEST_F(ConnectionTest, ThePointEnumeratorListsTheOnePoint)
{
    CRefPtr<IEnumConnectionPoints> e;
    ASSERT_EQ(container->EnumConnectionPoints(e.AdoptOut()), S_OK);
    IConnectionPoint* got[2] = {};
    ULONG fetched = 0;
    // The container has exactly one point, so asking for two returns it together with S_FALSE.
    ASSERT_EQ(e->Next(2, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(got[0], point.get());
    got[0]->Release();
    EXPECT_EQ(e->Reset(), S_OK);
    CRefPtr<IEnumConnectionPoints> clone;
    ASSERT_EQ(e->Clone(clone.AdoptOut()), S_OK);
    // The clone was made after Reset, so it starts at 0. Skipping the single item puts it at the
    // end while e is still at the start.
    EXPECT_EQ(clone->Skip(1), S_OK);
    EXPECT_EQ(clone->Next(1, got, nullptr), S_FALSE);
    EXPECT_EQ(e->Next(1, got, nullptr), S_OK);
    got[0]->Release();
}

} // namespace
