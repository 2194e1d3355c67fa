// Driving the PellorWeb object as a script host does: through IDispatch, by name or DISPID,
// with BSTR arguments, reading results out of VARIANTs.
#pragma once

#include "platform/comlite/ComObject.h"
#include "platform/comlite/Dispatch.h"
#include "platform/comlite/RefPtr.h"
#include "platform/comlite/Variant.h"
#include "webobject/IPellorWeb.h"
#include "webobject/PellorWeb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellorwebtest {

using Platform::CRefPtr;
using Platform::CVariant;

inline CRefPtr<IDispatch> NewPellorWeb()
{
    CRefPtr<IDispatch> object;
    EXPECT_EQ(Platform::Com::CComObject<PellorCOM::CPellorWeb>::Instantiate(
                  nullptr, IID_IDispatch, reinterpret_cast<void**>(object.AdoptOut())),
              S_OK);
    return object;
}

inline DISPID IdOf(IDispatch* object, const char16_t* name)
{
    OLECHAR* names[] = {const_cast<OLECHAR*>(name)};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    return id;
}

// Calls member id with text arguments in declared order; the result lands in *result.
inline HRESULT CallWithText(IDispatch* object, DISPID id, WORD flags,
                            const std::vector<std::u16string>& args, CVariant* result)
{
    std::vector<CVariant> holders(args.size());
    std::vector<VARIANT> reversed;
    for (std::size_t i = args.size(); i-- > 0;) {
        EXPECT_EQ(holders[i].SetBstr(args[i]), S_OK);
        reversed.push_back(holders[i].value());
    }
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return object->Invoke(id, IID_NULL, 0, flags, &params, result ? result->AdoptOut() : nullptr,
                          nullptr, nullptr);
}

} // namespace pellorwebtest
