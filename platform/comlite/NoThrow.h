// The boundary where C++ failures become HRESULTs: an entry point that must not throw runs its
// body through HResultOf.
#pragma once

#include "platform/comlite/hresult.h"

#include <new>

// f() returns an HRESULT. Running out of memory inside it answers E_OUTOFMEMORY, any other
// exception E_UNEXPECTED; nothing leaves.
template <typename F> HRESULT HResultOf(F&& f) noexcept
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
