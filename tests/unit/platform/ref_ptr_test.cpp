#include "platform/comlite/RefPtr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>

namespace Platform {
namespace {

// A counted object of either kind (HVTL's `long`, IUnknown's `ULONG`) that records its
// releases instead of deleting itself, so a test can see every count it went through.
template <class Count> struct Counted {
    Count refs = 0;
    int releasedAtZero = 0;
    std::function<void()> onLastRelease;

    Count AddRef() { return ++refs; }
    Count Release()
    {
        Count left = --refs;
        if (left == 0) {
            ++releasedAtZero;
            if (onLastRelease)
                onLastRelease();
        }
        return left;
    }
};

template <class Count> struct Derived : Counted<Count> {
};

template <class Count> class RefPtrTest : public ::testing::Test {
};
using CountKinds = ::testing::Types<long, std::uint32_t>;
TYPED_TEST_SUITE(RefPtrTest, CountKinds);

TYPED_TEST(RefPtrTest, AdoptTakesOverAndRetainAddsOneEachReleasedOnce)
{
    Counted<TypeParam> object;
    object.refs = 1; // a creation reference, as CHeapStream::Create hands out
    {
        auto adopted = CRefPtr<Counted<TypeParam>>::Adopt(&object);
        EXPECT_EQ(object.refs, 1);
        auto retained = CRefPtr<Counted<TypeParam>>::Retain(&object);
        EXPECT_EQ(object.refs, 2);
    }
    EXPECT_EQ(object.refs, 0);
    EXPECT_EQ(object.releasedAtZero, 1);
}

TYPED_TEST(RefPtrTest, CopiesAddMovesAndDetachDoNot)
{
    Derived<TypeParam> object;
    {
        auto first = CRefPtr<Derived<TypeParam>>::Retain(&object);
        CRefPtr<Derived<TypeParam>> copy = first;
        EXPECT_EQ(object.refs, 2);
        CRefPtr<Counted<TypeParam>> base = std::move(copy); // to the base type: a move
        EXPECT_FALSE(copy); // NOLINT(bugprone-use-after-move): moved-from is null
        EXPECT_EQ(object.refs, 2);
        CRefPtr<Counted<TypeParam>> baseCopy = first;
        EXPECT_EQ(object.refs, 3);
        Counted<TypeParam>* raw = baseCopy.Detach();
        EXPECT_EQ(raw, &object);
        EXPECT_EQ(object.refs, 3);
        auto back = CRefPtr<Counted<TypeParam>>::Adopt(raw);
    }
    EXPECT_EQ(object.refs, 0);
    EXPECT_EQ(object.releasedAtZero, 1);
}

TYPED_TEST(RefPtrTest, AssigningTheSameObjectNeverDropsItToZero)
{
    Counted<TypeParam> object;
    auto owner = CRefPtr<Counted<TypeParam>>::Retain(&object);
    auto& alias = owner; // the same owner under another name, as a swap of members sees it
    owner = alias;
    CRefPtr<Counted<TypeParam>> other = owner;
    owner = other;
    EXPECT_EQ(object.releasedAtZero, 0);
    EXPECT_EQ(object.refs, 2);
}

TYPED_TEST(RefPtrTest, AdoptOutReleasesWhatWasHeldAndAdoptsTheResult)
{
    Counted<TypeParam> held;
    Counted<TypeParam> result;
    auto owner = CRefPtr<Counted<TypeParam>>::Retain(&held);
    // A factory with COM's out-parameter rule: the reference it stores belongs to the caller.
    auto create = [&result](Counted<TypeParam>** out) {
        result.AddRef();
        *out = &result;
    };
    create(owner.AdoptOut());
    EXPECT_EQ(held.refs, 0);
    EXPECT_EQ(held.releasedAtZero, 1);
    EXPECT_EQ(owner.get(), &result);
    EXPECT_EQ(result.refs, 1);
    owner.Reset();
    EXPECT_EQ(result.releasedAtZero, 1);
}

// An object whose last release reaches back into its owner (a registration that drops its
// owner from the owner's own teardown) must find the owner already empty, or it would
// release a second time.
TYPED_TEST(RefPtrTest, TheOwnerIsEmptyWhileTheLastReleaseRuns)
{
    Counted<TypeParam> object;
    auto owner = CRefPtr<Counted<TypeParam>>::Retain(&object);
    bool emptyDuringRelease = false;
    object.onLastRelease = [&] {
        emptyDuringRelease = !owner;
        owner.Reset();
    };
    owner.Reset();
    EXPECT_TRUE(emptyDuringRelease);
    EXPECT_EQ(object.releasedAtZero, 1);
    EXPECT_EQ(object.refs, 0);
}

} // namespace
} // namespace Platform
