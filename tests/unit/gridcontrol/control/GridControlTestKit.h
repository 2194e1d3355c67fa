// Helpers of the grid control's tests: a control made in process, calls through its IDispatch,
// and the offscreen Qt application the face and the clipboard need.
#pragma once

#include "gridcontrol/control/IPellorListview.h"
#include "gridcontrol/control/PellorListview.h"
#include "platform/comlite/ComObject.h"
#include "platform/comlite/RefPtr.h"
#include "platform/comlite/Variant.h"
#include "tests/support/QtApplication.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace gridcontroltest {

using PellorList::CPellorListview;
using Platform::CRefPtr;
using Platform::CVariant;
using Platform::Com::CComObject;

inline QApplication& App()
{
    return orvtest::QtApp();
}

inline CRefPtr<CComObject<CPellorListview>> NewControl()
{
    CRefPtr<CComObject<CPellorListview>> control;
    EXPECT_EQ(CComObject<CPellorListview>::Create(&control), S_OK);
    return control;
}

inline IDispatch* AsDispatch(CComObject<CPellorListview>* control)
{
    return static_cast<IPellorListview*>(control);
}

inline DISPID IdOf(IDispatch* object, const char16_t* name)
{
    DISPID id = DISPID_UNKNOWN;
    OLECHAR* names[] = {const_cast<OLECHAR*>(name)};
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    return id;
}

// Invoke with arguments in declared order; a put passes its value as the named
// DISPID_PROPERTYPUT argument. The member's own failure comes back from excep->scode.
inline HRESULT Call(IDispatch* object, DISPID id, WORD flags, std::initializer_list<CVariant> args,
                    CVariant* result = nullptr, EXCEPINFO* excep = nullptr)
{
    std::vector<VARIANT> reversed;
    for (auto it = std::rbegin(args); it != std::rend(args); ++it)
        reversed.push_back(it->value());
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    EXCEPINFO local{};
    EXCEPINFO* info = excep ? excep : &local;
    UINT argErr = 0;
    const HRESULT hr = object->Invoke(id, IID_NULL, 0, flags, &params,
                                      result ? result->AdoptOut() : nullptr, info, &argErr);
    if (!excep) {
        SysFreeString(local.bstrSource);
        SysFreeString(local.bstrDescription);
        SysFreeString(local.bstrHelpFile);
    }
    return hr;
}

inline CVariant I4(int value)
{
    CVariant v;
    v.SetI4(value);
    return v;
}

inline CVariant Text(std::u16string_view text)
{
    CVariant v;
    EXPECT_EQ(v.SetBstr(text), S_OK);
    return v;
}

inline std::u16string TextOf(const CVariant& v)
{
    if (v.vt() != VT_BSTR || !v.value().bstrVal)
        return u"(not text)";
    return {v.value().bstrVal, SysStringLen(v.value().bstrVal)};
}

} // namespace gridcontroltest
