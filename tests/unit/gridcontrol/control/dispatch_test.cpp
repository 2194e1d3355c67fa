// IPellorListview through IDispatch as a page script calls it, and the control's other COM
// faces: safety options, class information, error information, events and aggregation.
#include "GridControlTestKit.h"

#include "gridcontrol/control/PellorListTypes.h"
#include "platform/comlite/ClassInfo.h"
#include "platform/comlite/ConnectionPoint.h"
#include "platform/comlite/ErrorInfo.h"
#include "platform/comlite/InPlace.h"
#include "platform/comlite/ObjectSafety.h"
#include "platform/comlite/TypeInfo.h"

namespace {

using namespace gridcontroltest;

// A page's event sink: answers the grid's event interface; nothing is ever called on it.
class EventSink final : public IDispatch {
public:
    // All three accepted interfaces get the same pointer plus one reference. Any other IID gets
    // E_NOINTERFACE with *object left null.
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IPellorListviewEvents) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // refs is a plain counter that never deletes, because the sink lives on the stack. The test
    // reads it to see that the connection point released every reference it took.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    // Type information and name lookup are refused, so a caller can reach the sink only by DISPID.
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Invoke only counts, so the test can prove no event was fired.
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        ++calls;
        return S_OK;
    }

    ULONG refs = 0;
    int calls = 0;
};

// Each name must resolve through GetIDsOfNames to its DISPID, 1 to 11. The type information's
// documentation for that DISPID must give the listed help string.
TEST(GridControlDispatch, NamesIdsAndHelpStrings)
{
    auto control = NewControl();
    IDispatch* grid = AsDispatch(control.get());
    struct Row {
        const char16_t* name;
        DISPID id;
        const char16_t* help;
    };
    const Row rows[] = {
        {u"Copy", 1, u"메서드 Copy"},
        {u"Paste", 2, u"메서드 Paste"},
        {u"Cut", 3, u"메서드 Cut"},
        {u"Delete", 4, u"메서드 Delete"},
        {u"LoadExcel", 5, u"메서드 LoadExcel"},
        {u"SaveExcel", 6, u"메서드 SaveExcel"},
        {u"itemCount", 7, u"속성 itemCount"},
        {u"columnCount", 8, u"속성 columnCount"},
        {u"text", 9, u"속성 text"},
        {u"Clear", 10, u"메서드 Clear"},
        {u"SaveExcel2", 11, u"메서드 SaveExcel2"},
    };
    CRefPtr<ITypeInfo> info;
    ASSERT_EQ(grid->GetTypeInfo(0, 0, info.AdoptOut()), S_OK);
    for (const Row& row : rows) {
        SCOPED_TRACE(
            std::string(row.name, row.name + std::char_traits<char16_t>::length(row.name)));
        EXPECT_EQ(IdOf(grid, row.name), row.id);
        BSTR name = nullptr;
        BSTR help = nullptr;
        // GetDocumentation allocates both strings, and they are freed on each pass.
        ASSERT_EQ(info->GetDocumentation(row.id, &name, &help, nullptr, nullptr), S_OK);
        EXPECT_EQ(std::u16string(help, SysStringLen(help)), row.help);
        SysFreeString(name);
        SysFreeString(help);
    }
    BSTR help = nullptr;
    CRefPtr<ITypeLib> library;
    UINT index = 0;
    ASSERT_EQ(info->GetContainingTypeLib(library.AdoptOut(), &index), S_OK);
    // Index -1 asks for the library's own documentation rather than a type's.
    ASSERT_EQ(library->GetDocumentation(-1, nullptr, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(help, SysStringLen(help)), u"PellorList 1.0 형식 라이브러리");
    SysFreeString(help);
}

TEST(GridControlDispatch, CountsAreUnsignedIntegers)
{
    auto control = NewControl();
    IDispatch* grid = AsDispatch(control.get());
    CVariant items, columns;
    ASSERT_EQ(Call(grid, 7, DISPATCH_PROPERTYGET, {}, &items), S_OK);
    // columnCount is read with get and method flags combined, which Invoke must accept. Both
    // counts come back as VT_UINT: 1000 rows and 12 columns.
    ASSERT_EQ(Call(grid, 8, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &columns), S_OK);
    EXPECT_EQ(items.vt(), VT_UINT);
    EXPECT_EQ(items.value().uintVal, 1000u);
    EXPECT_EQ(columns.vt(), VT_UINT);
    EXPECT_EQ(columns.value().uintVal, 12u);
}

TEST(GridControlDispatch, TextReadsNumbersAndRefusesCellsOutsideTheGrid)
{
    auto control = NewControl();
    IDispatch* grid = AsDispatch(control.get());
    CVariant value;
    // The last row's number column reads "1000", which is one more than its index 999. Column 11
    // is the last column and starts empty.
    ASSERT_EQ(Call(grid, 9, DISPATCH_PROPERTYGET, {I4(999), I4(0)}, &value), S_OK);
    EXPECT_EQ(TextOf(value), u"1000");
    ASSERT_EQ(Call(grid, 9, DISPATCH_PROPERTYGET, {I4(0), I4(11)}, &value), S_OK);
    EXPECT_EQ(TextOf(value), u"");

    // Rows outside 0..999 and columns outside 0..11, including INT32_MIN, must be refused. Through
    // Invoke the refusal is DISP_E_EXCEPTION with E_INVALIDARG in scode; a direct call returns
    // E_INVALIDARG itself.
    const int outside[][2] = {{-1, 0}, {1000, 0}, {0, 12}, {0, -1}, {INT32_MIN, 1}};
    for (const auto& cell : outside) {
        SCOPED_TRACE(std::to_string(cell[0]) + "," + std::to_string(cell[1]));
        EXCEPINFO excep{};
        EXPECT_EQ(Call(grid, 9, DISPATCH_PROPERTYGET, {I4(cell[0]), I4(cell[1])}, &value, &excep),
                  DISP_E_EXCEPTION);
        EXPECT_EQ(excep.scode, E_INVALIDARG);
        // Call hands a caller-supplied EXCEPINFO's strings to the caller, so they are freed here
        // on each pass.
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
        VARIANT direct;
        // The variant is initialised so the direct get has a valid empty VARIANT to write into.
        VariantInit(&direct);
        EXPECT_EQ(control->get_text(cell[0], cell[1], &direct), E_INVALIDARG);
        EXPECT_EQ(control->put_text(cell[0], cell[1], Text(u"x").value()), E_INVALIDARG);
    }
}

TEST(GridControlDispatch, TextPutConvertsToTextOrFailsWithoutChange)
{
    auto control = NewControl();
    IDispatch* grid = AsDispatch(control.get());
    // The put arguments are row, column, value; Call sends the value as the named
    // DISPID_PROPERTYPUT argument. The integer 5 is stored as the text "5".
    ASSERT_EQ(Call(grid, 9, DISPATCH_PROPERTYPUT, {I4(3), I4(2), I4(5)}), S_OK);
    EXPECT_EQ(control->Model().Text(3, 2), QStringLiteral("5"));
    ASSERT_EQ(Call(grid, 9, DISPATCH_PROPERTYPUT, {I4(3), I4(1), Text(u"홍길동")}), S_OK);
    EXPECT_EQ(control->Model().Text(3, 1), QStringLiteral("홍길동"));
    // The number column can be overwritten, but only this way.
    ASSERT_EQ(Call(grid, 9, DISPATCH_PROPERTYPUT, {I4(3), I4(0), Text(u"A")}), S_OK);
    EXPECT_EQ(control->Model().Text(3, 0), QStringLiteral("A"));

    // An object has no text form: the conversion's failure, the cell as it was.
    CVariant object;
    // The control's own IUnknown stands as a value with no text conversion.
    object.SetUnknown(control->OwnUnknown());
    const HRESULT direct = control->put_text(3, 2, object.value());
    EXPECT_TRUE(FAILED(direct));
    EXCEPINFO excep{};
    EXPECT_EQ(Call(grid, 9, DISPATCH_PROPERTYPUT, {I4(3), I4(2), object}, nullptr, &excep),
              DISP_E_EXCEPTION);
    // Invoke must report the same HRESULT the direct put returned, wrapped in DISP_E_EXCEPTION.
    EXPECT_EQ(excep.scode, direct);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    EXPECT_EQ(control->Model().Text(3, 2), QStringLiteral("5"));
    // Which failure comes first: conversion, then range.
    EXPECT_EQ(control->put_text(5000, 2, object.value()), direct);
}

TEST(GridControlDispatch, ClearAndDeleteEmptyDataCellsAndKeepNumbersAndSelection)
{
    auto control = NewControl();
    IDispatch* grid = AsDispatch(control.get());
    for (int column = 1; column < 12; ++column)
        ASSERT_EQ(control->put_text(0, column, Text(u"v").value()), S_OK);
    ASSERT_EQ(control->put_text(999, 11, Text(u"last").value()), S_OK);
    (void)control->Selection().Click(0, 3, {});
    (void)control->Selection().Click(0, 0, {true, false}); // Ctrl on the number: whole row

    // Delete (DISPID 4) empties only the selected row 0's data cells. The number column and row
    // 999 stay as they were.
    ASSERT_EQ(Call(grid, 4, DISPATCH_METHOD, {}), S_OK);
    for (int column = 1; column < 12; ++column)
        EXPECT_EQ(control->Model().Text(0, column), QString()) << column;
    EXPECT_EQ(control->Model().Text(0, 0), QStringLiteral("1"));
    EXPECT_EQ(control->Model().Text(999, 11), QStringLiteral("last"));
    EXPECT_TRUE(control->Selection().IsSelected(0, 5));

    // Clear (DISPID 10) empties every data cell, including 999,11. Numbers such as "1000" stay,
    // and the selection is not touched.
    ASSERT_EQ(Call(grid, 10, DISPATCH_METHOD, {}), S_OK);
    EXPECT_EQ(control->Model().Text(999, 11), QString());
    EXPECT_EQ(control->Model().Text(999, 0), QStringLiteral("1000"));
    EXPECT_TRUE(control->Selection().IsSelected(0, 5));
}

// All steps act on one object, so each expected value builds on the one before. Trace: 3,3 gives
// 3; mask 1 with 0 clears bit 1, giving 2; mask 2 with 1 clears bit 2, giving 0; a mask holding
// bit 4 fails with nothing changed.
TEST(GridControlSafety, OptionsFollowTheMaskRule)
{
    auto control = NewControl();
    CRefPtr<IObjectSafety> safety;
    ASSERT_EQ(control->OwnUnknown()->QueryInterface(IID_IObjectSafety,
                                                    reinterpret_cast<void**>(safety.AdoptOut())),
              S_OK);
    // (mask, requested) applied in order, and the enabled options after each step.
    struct Step {
        DWORD mask, requested;
        HRESULT result;
        DWORD enabled;
    };
    const Step steps[] = {
        {3, 3, S_OK, 3}, // both on
        {1, 0, S_OK, 2}, // only the caller bit is changed
        {0, 1, S_OK, 2}, // an empty mask changes nothing
        {2, 1, S_OK, 0}, // bits outside the mask are not enabled
        {4, 4, E_FAIL, 0}, {7, 3, E_FAIL, 0}, {2, 2, S_OK, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.mask) + "/" + std::to_string(step.requested));
        // Options are set through IID_IDispatch and read back through IID_IPellorListview, so both
        // interfaces share one setting. The supported value stays 3 throughout.
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, step.mask, step.requested),
                  step.result);
        DWORD supported = 99, enabled = 99;
        ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IPellorListview, &supported, &enabled),
                  S_OK);
        EXPECT_EQ(supported, 3u);
        EXPECT_EQ(enabled, step.enabled);
    }
    // For an interface the control lacks, Get zeroes both outputs, which were preset to 99, and
    // both calls answer E_NOINTERFACE.
    const IID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    DWORD supported = 99, enabled = 99;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(unknown, &supported, &enabled), E_NOINTERFACE);
    EXPECT_EQ(supported, 0u);
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(unknown, 1, 1), E_NOINTERFACE);
}

TEST(GridControlClassInfo, EventsGuidErrorInfoAndConnectionPoint)
{
    auto control = NewControl();
    IUnknown* own = control->OwnUnknown();
    CRefPtr<IProvideClassInfo2> classInfo;
    ASSERT_EQ(
        own->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(classInfo.AdoptOut())),
        S_OK);
    GUID guid{};
    // Only the default source kind is answered, with the event interface; kinds 0 and 2 give
    // E_INVALIDARG.
    EXPECT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid), S_OK);
    EXPECT_EQ(guid, DIID__IPellorListviewEvents);
    EXPECT_EQ(classInfo->GetGUID(2, &guid), E_INVALIDARG);
    EXPECT_EQ(classInfo->GetGUID(0, &guid), E_INVALIDARG);

    CRefPtr<ISupportErrorInfo> errorInfo;
    ASSERT_EQ(
        own->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(errorInfo.AdoptOut())),
        S_OK);
    // Rich error information is declared for the grid interface (S_OK) but not for plain IDispatch
    // (S_FALSE).
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IPellorListview), S_OK);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);

    CRefPtr<IConnectionPointContainer> container;
    ASSERT_EQ(own->QueryInterface(IID_IConnectionPointContainer,
                                  reinterpret_cast<void**>(container.AdoptOut())),
              S_OK);
    CRefPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IPellorListviewEvents, point.AdoptOut()), S_OK);
    EventSink sink;
    DWORD cookie = 0;
    // Advise must give a non-zero cookie and hold a reference on the sink. Unadvise must bring
    // refs back to 0.
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_GT(sink.refs, 0u);
    // Working the grid fires nothing.
    ASSERT_EQ(control->put_text(0, 1, Text(u"x").value()), S_OK);
    ASSERT_EQ(control->Clear(), S_OK);
    EXPECT_EQ(sink.calls, 0);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(sink.refs, 0u);

    CRefPtr<IOleInPlaceQtObject> inPlace;
    EXPECT_EQ(
        own->QueryInterface(IID_IOleInPlaceQtObject, reinterpret_cast<void**>(inPlace.AdoptOut())),
        S_OK);
}

TEST(GridControlClassInfo, AggregatedItDelegatesToTheOuterObject)
{
    auto outer = NewControl(); // any object serves as the outer unknown
    IUnknown* inner = nullptr;
    // Instantiate with an outer unknown and IID_IUnknown makes an aggregated inner object.
    ASSERT_EQ(CComObject<CPellorListview>::Instantiate(outer->OwnUnknown(), IID_IUnknown,
                                                       reinterpret_cast<void**>(&inner)),
              S_OK);
    IPellorListview* grid = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IPellorListview, reinterpret_cast<void**>(&grid)), S_OK);
    // The interface's QueryInterface is the outer's: it finds the outer's own grid interface.
    IPellorListview* viaGrid = nullptr;
    // The inner's grid interface forwards QueryInterface to the outer, so the pointer returned is
    // the outer control's own.
    ASSERT_EQ(grid->QueryInterface(IID_IPellorListview, reinterpret_cast<void**>(&viaGrid)), S_OK);
    EXPECT_EQ(viaGrid, static_cast<IPellorListview*>(outer.get()));
    // Each reference taken above is released once, in reverse order.
    viaGrid->Release();
    grid->Release();
    inner->Release();
    // Aggregation asked with any IID other than IUnknown is refused with CLASS_E_NOAGGREGATION.
    EXPECT_EQ(CComObject<CPellorListview>::Instantiate(outer->OwnUnknown(), IID_IDispatch,
                                                       reinterpret_cast<void**>(&inner)),
              CLASS_E_NOAGGREGATION);
}

} // namespace
