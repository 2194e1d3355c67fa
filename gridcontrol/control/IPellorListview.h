// The receiver grid control's interfaces and identities, as its type library declares them.
//
// IPellorListview is dual: its vtable continues IDispatch's seven slots with the members below,
// in DISPID order 1..11 (text's get and put share DISPID 9). Rows are 0..999 and columns 0..11;
// column 0 holds the row numbers.
#pragma once

#include "platform/comlite/Bstr.h"
#include "platform/comlite/Dispatch.h"
#include "platform/comlite/Guid.h"
#include "platform/comlite/Variant.h"
#include "platform/comlite/WinTypes.h"
#include "platform/comlite/hresult.h"

extern const GUID LIBID_PellorListLib;
extern const IID IID_IPellorListview;
extern const IID DIID__IPellorListviewEvents; // a dispinterface without members
extern const CLSID CLSID_PellorListview;
extern const GUID APPID_PellorList;

class IPellorListview : public IDispatch {
public:
    virtual HRESULT Copy() = 0;
    virtual HRESULT Paste() = 0;
    virtual HRESULT Cut() = 0;
    virtual HRESULT Delete() = 0;
    virtual HRESULT LoadExcel() = 0;
    virtual HRESULT SaveExcel() = 0;
    // VT_UINT 1000 and VT_UINT 12.
    virtual HRESULT get_itemCount(VARIANT* pVal) = 0;
    virtual HRESULT get_columnCount(VARIANT* pVal) = 0;
    // E_INVALIDARG when nItem, taken unsigned, is 1000 or more or nColumn, taken unsigned, is
    // above 11. get: a fresh VT_BSTR the caller clears ("" for an empty cell). put: the value is
    // converted to text; a value that has no text form fails with the conversion's HRESULT and
    // changes nothing.
    virtual HRESULT get_text(INT nItem, INT nColumn, VARIANT* pVal) = 0;
    virtual HRESULT put_text(INT nItem, INT nColumn, VARIANT value) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT SaveExcel2(BSTR bstrFileName) = 0;

protected:
    ~IPellorListview() = default;
};

namespace PellorList {

inline constexpr char16_t kProgId[] = u"PellorList.PellorListview.1";
inline constexpr char16_t kVersionIndependentProgId[] = u"PellorList.PellorListview";

// The module's string table: 100 is the project name "PellorList". Null for other ids.
constexpr UINT IDS_PROJNAME = 100;
const char16_t* ModuleString(UINT id);

} // namespace PellorList
