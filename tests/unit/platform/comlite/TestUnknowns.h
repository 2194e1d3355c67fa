// Small counted objects the COM layer's tests hand to it: sinks, sites and an outer object
// that aggregates another. Each keeps its count visible so a test can see every AddRef and
// Release the layer makes.
#pragma once

#include "platform/comlite/ClassFactory.h"
#include "platform/comlite/RefPtr.h"
#include "platform/comlite/Unknown.h"

#include <atomic>

namespace CalcTest {

// Answers IUnknown and, when given, one more IID with the same pointer. Lives on the stack
// of the test; its count only shows what others hold.
class CCountedUnknown : public IUnknown {
public:
    explicit CCountedUnknown(const IID* answers = nullptr) : answers_(answers) {}
    virtual ~CCountedUnknown() = default;

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !(answers_ && IsEqualGUID(riid, *answers_)))
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IUnknown*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }

    std::atomic<ULONG> refs{0};

private:
    const IID* answers_;
};

// An outer object aggregating an inner one: it answers IUnknown itself and hands every
// other IID to the inner object's non-delegating unknown.
class COuter : public CCountedUnknown {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (IsEqualGUID(riid, IID_IUnknown) || !inner)
            return CCountedUnknown::QueryInterface(riid, object);
        return inner->QueryInterface(riid, object);
    }

    Platform::CRefPtr<IUnknown> inner;
};

} // namespace CalcTest
