/*
 * Implements the control's members on the shared model and selection. Each IPellorListview method
 * first checks the calling thread through CheckApartment, then calls the model, clipboard or
 * spreadsheet helpers. Failures go through Fail, which hands IID_IPellorListview, the ProgID and a
 * description to ReportError and returns the code unchanged. The face exists only between
 * InPlaceActivate and InPlaceDeactivate or destruction. It borrows m_model and m_selection, and
 * m_face is a QPointer, so it reads null once Qt destroys the widget. Spreadsheet members take
 * their services from CurrentSheetServices, which chooses the dialog source and owner at each
 * call.
 */
#include "gridcontrol/control/PellorListview.h"

#include "gridcontrol/model/ClipboardText.h"
#include "gridcontrol/widget/GridClipboard.h"
#include "gridcontrol/widget/GridView.h"
#include "platform/comlite/ErrorInfo.h"

#include <QApplication>
#include <QThread>

#include <new>

namespace PellorList {

namespace {

// The range rule of text: both indexes taken unsigned, so negative ones fail too.
bool InRange(INT item, INT column)
{
    // Casting to unsigned turns a negative index into a huge value, so one comparison rejects both
    // ends: item -1 becomes 4294967295 and fails, as does 1000 with 1000 rows, while 999 passes.
    return static_cast<UINT>(item) < static_cast<UINT>(CGridModel::kRows) &&
           static_cast<UINT>(column) < static_cast<UINT>(CGridModel::kColumns);
}

HRESULT PutUint(VARIANT* pVal, UINT value)
{
    // A null out-pointer gives E_POINTER; otherwise the VARIANT is overwritten without reading
    // what it held.
    if (!pVal)
        return E_POINTER;
    pVal->vt = VT_UINT;
    pVal->uintVal = value;
    return S_OK;
}

// Widgets exist only in a widget application and on its thread; elsewhere Qt ends the process.
bool WidgetsAllowed()
{
    const QCoreApplication* app = QCoreApplication::instance();
    // qobject_cast yields null for a QCoreApplication, a QGuiApplication or no application at all,
    // so each of those cases returns false before the thread is compared.
    return qobject_cast<const QApplication*>(app) && QThread::currentThread() == app->thread();
}

// A VARIANT cleared on every path.
struct ScopedVariant {
    VARIANT v;
    ScopedVariant() { VariantInit(&v); }
    ~ScopedVariant() { (void)VariantClear(&v); }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;
};

} // namespace

// m_events is declared before the model and selection, so it is fully constructed by the time it
// is added here.
CPellorListview::CPellorListview() : m_events(*this, *this, DIID__IPellorListviewEvents)
{
    AddConnectionPoint(m_events);
}

CPellorListview::~CPellorListview()
{
    // The face borrows the model and the selection: it goes first.
    delete m_face.data();
}

std::span<const Platform::Com::InterfaceEntry> CPellorListview::Interfaces()
{
    using Platform::Com::Entry;
    using Self = CPellorListview;
    // Both IDispatchImpl bases derive from IDispatch; mapping IID_IDispatch to the IPellorListview
    // base picks one of them.
    static const Platform::Com::InterfaceEntry kMap[] = {
        Entry<Self, IPellorListview>(IID_IPellorListview),
        Entry<Self, IPellorListview>(IID_IDispatch),
        Entry<Self, IPellorGridFace>(IID_IPellorGridFace),
        Entry<Self, IOleInPlaceQtObject>(IID_IOleInPlaceQtObject),
        Entry<Self, ISupportErrorInfo>(IID_ISupportErrorInfo),
        Entry<Self, IConnectionPointContainer>(IID_IConnectionPointContainer),
        Entry<Self, IProvideClassInfo2>(IID_IProvideClassInfo),
        Entry<Self, IProvideClassInfo2>(IID_IProvideClassInfo2),
        Entry<Self, IObjectWithSite>(IID_IObjectWithSite),
        Entry<Self, IObjectSafety>(IID_IObjectSafety),
    };
    return kMap;
}

// ReportError's own result is dropped, so the caller always gets hr back.
HRESULT CPellorListview::Fail(HRESULT hr, const char16_t* description) const
{
    (void)Platform::Com::ReportError(IID_IPellorListview, kProgId, description);
    return hr;
}

CGridView* CPellorListview::Face() const
{
    return m_face.data();
}

HRESULT CPellorListview::Copy()
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    (void)CopyToClipboard(m_model, m_selection);
    return S_OK;
}

HRESULT CPellorListview::Paste()
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    (void)PasteFromClipboard(m_model, m_selection);
    return S_OK;
}

HRESULT CPellorListview::Cut()
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    (void)CutToClipboard(m_model, m_selection);
    return S_OK;
}

HRESULT CPellorListview::Delete()
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    // One repaint for the whole run instead of one per cell.
    const bool painting = m_face && m_face->updatesEnabled();
    if (painting)
        m_face->setUpdatesEnabled(false);
    DeleteSelected(m_model, m_selection);
    if (painting)
        m_face->setUpdatesEnabled(true);
    return S_OK;
}

SheetServices CPellorListview::CurrentSheetServices() const
{
    // A copy, so the substitutions below never persist in m_sheet and each call tests the thread
    // again.
    SheetServices services = m_sheet;
    // Without widgets here (pellor-agent) the same dialogs come from the chooser program.
    if (services.dialogs == &QtFileDialogs() && !WidgetsAllowed())
        services.dialogs = &ChooserFileDialogs();
    // The face may be null when the control is not in place, and then the owner stays null.
    if (!services.owner)
        services.owner = m_face.data();
    return services;
}

// The spreadsheet members answer E_FAIL on every failure, a cancelled dialog included; the
// user sees no message, the script sees the failure.
HRESULT CPellorListview::LoadExcel()
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    // Whatever failure code the flow returns is collapsed into E_FAIL.
    if (FAILED(PellorList::LoadExcel(m_model, CurrentSheetServices())))
        return Fail(E_FAIL, u"No receivers were imported.");
    return S_OK;
}

HRESULT CPellorListview::SaveExcel()
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    if (FAILED(PellorList::SaveExcel(m_model, CurrentSheetServices())))
        return Fail(E_FAIL, u"The receivers were not saved.");
    return S_OK;
}

HRESULT CPellorListview::SaveExcel2(BSTR bstrFileName)
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    // A null BSTR counts as an empty name, since SysStringLen returns 0 for null.
    const std::u16string_view proposed(bstrFileName ? bstrFileName : u"",
                                       SysStringLen(bstrFileName));
    if (FAILED(PellorList::SaveExcel(m_model, CurrentSheetServices(), proposed)))
        return Fail(E_FAIL, u"The receivers were not saved.");
    return S_OK;
}

HRESULT CPellorListview::get_itemCount(VARIANT* pVal)
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    return PutUint(pVal, static_cast<UINT>(m_model.rowCount()));
}

HRESULT CPellorListview::get_columnCount(VARIANT* pVal)
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    return PutUint(pVal, static_cast<UINT>(m_model.columnCount()));
}

HRESULT CPellorListview::get_text(INT nItem, INT nColumn, VARIANT* pVal)
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    // The pointer is checked before the indexes, so a null pointer with bad indexes gives
    // E_POINTER.
    if (!pVal)
        return E_POINTER;
    if (!InRange(nItem, nColumn))
        return Fail(E_INVALIDARG, u"The row or column is outside the grid.");
    const QString& text = m_model.Text(nItem, nColumn);
    // An empty cell yields an allocated zero-length BSTR, so copy is null only when allocation
    // fails.
    BSTR copy = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()),
                                  static_cast<UINT>(text.size()));
    if (!copy)
        return Fail(E_OUTOFMEMORY, u"Not enough memory for the cell's text.");
    pVal->vt = VT_BSTR;
    pVal->bstrVal = copy;
    return S_OK;
}

HRESULT CPellorListview::put_text(INT nItem, INT nColumn, VARIANT value)
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    ScopedVariant text;
    // VariantCopyInd follows a by-reference value to its target; the conversion then works in
    // place on the copy, and value itself is never changed.
    HRESULT hr = VariantCopyInd(&text.v, &value);
    if (SUCCEEDED(hr) && text.v.vt != VT_BSTR)
        hr = VariantChangeType(&text.v, &text.v, 0, VT_BSTR);
    // The conversion precedes the range check, so a value with no text form at bad indexes reports
    // the conversion's failure.
    if (FAILED(hr))
        return Fail(hr, u"The value has no text form.");
    if (!InRange(nItem, nColumn))
        return Fail(E_INVALIDARG, u"The row or column is outside the grid.");
    // A VT_BSTR may carry a null pointer, which is taken as empty text.
    const BSTR chars = text.v.bstrVal;
    try {
        (void)m_model.SetText(
            nItem, nColumn,
            QString::fromUtf16(chars ? chars : u"", static_cast<qsizetype>(SysStringLen(chars))));
    } catch (const std::bad_alloc&) {
        return Fail(E_OUTOFMEMORY, u"Not enough memory for the cell's text.");
    }
    return S_OK;
}

HRESULT CPellorListview::Clear()
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    m_model.Clear();
    return S_OK;
}

HRESULT CPellorListview::GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions,
                                                   DWORD* pdwEnabledOptions)
{
    const HRESULT hr =
        IObjectSafetyImpl::GetInterfaceSafetyOptions(riid, pdwSupportedOptions, pdwEnabledOptions);
    // The zeros are written only for E_NOINTERFACE; any other result passes through unchanged.
    if (hr == E_NOINTERFACE) {
        *pdwSupportedOptions = 0;
        *pdwEnabledOptions = 0;
    }
    return hr;
}

HRESULT CPellorListview::InPlaceActivate(void* parentWidget)
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    if (!parentWidget)
        return E_POINTER;
    // A second activation without a deactivation in between is refused, leaving the existing face
    // in place.
    if (m_face)
        return E_UNEXPECTED;
    // This check comes before any widget is created, because Qt would end the process otherwise.
    if (!WidgetsAllowed())
        return Fail(E_FAIL, u"The grid shows itself only on a Qt widget application's thread.");
    auto* parent = static_cast<QWidget*>(parentWidget);
    CGridView* face = nullptr;
    try {
        face = new CGridView(m_model, m_selection, parent);
    } catch (const std::bad_alloc&) {
        return Fail(E_OUTOFMEMORY, u"Not enough memory for the grid's window.");
    }
    // The QPointer is set before the handler is attached, so Face() already returns the new
    // widget.
    m_face = face;
    // The face dies before the control, so the handler never outlives what it uses.
    face->SetDropHandler([this](const QStringList& files) {
        (void)DropFile(m_model, files.first().toStdU16String(), *m_sheet.automation);
    });
    face->FillParent();
    face->show();
    return S_OK;
}

HRESULT CPellorListview::InPlaceDeactivate()
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    if (CGridView* face = m_face.data()) {
        // m_face is cleared before the edit is finished and the widget deleted, so nothing reached
        // during teardown finds a face.
        m_face = nullptr;
        face->FinishEdit(false);
        delete face;
    }
    return S_OK;
}

} // namespace PellorList
