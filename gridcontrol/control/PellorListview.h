// CPellorListview: the COM class PellorListview, the receiver grid as an ActiveX-style control.
//
// The object owns the grid's text (CGridModel) and its selection (CGridSelection) from creation
// to its last release; its face (CGridView) exists only while a host has it in place
// (IOleInPlaceQtObject). Every member of IPellorListview works on the model whether or not the
// face exists; the clipboard members need a QGuiApplication and otherwise do nothing; the
// spreadsheet members show the Qt dialogs on a QApplication's thread and otherwise the same
// dialogs through the chooser program (ChooserFileDialogs), which cancels without a display;
// every failure, a cancel included, is E_FAIL with no message shown.
//
// It answers IUnknown, IPellorListview and IDispatch (the same pointer), IPellorGridFace (the
// internal face interface of IPellorGridFace.h, whose names IDispatch also answers),
// ISupportErrorInfo, IConnectionPointContainer (one point, _IPellorListviewEvents, which never
// fires), IProvideClassInfo(2), IObjectWithSite, IObjectSafety (options 1 and 2 for every interface
// it has) and IOleInPlaceQtObject; it can be aggregated.
//
// Threads: the object belongs to the thread that made it, which must be the Qt GUI thread
// when a face is used; every member but IUnknown's answers RPC_E_WRONG_THREAD elsewhere.
#pragma once

#include "gridcontrol/control/IPellorGridFace.h"
#include "gridcontrol/control/IPellorListview.h"
#include "gridcontrol/control/PellorListTypes.h"
#include "gridcontrol/model/GridModel.h"
#include "gridcontrol/model/GridSelection.h"
#include "gridcontrol/spreadsheet/SheetFlows.h"
#include "platform/comlite/ClassInfoImpl.h"
#include "platform/comlite/ComObject.h"
#include "platform/comlite/ConnectionPointImpl.h"
#include "platform/comlite/DispatchImpl.h"
#include "platform/comlite/InPlace.h"
#include "platform/comlite/ObjectSafetyImpl.h"

#include <QPointer>

#include <span>

namespace PellorList {

class CGridView;

class CPellorListview
    : public Platform::Com::CComObjectRoot,
      public Platform::Com::IDispatchImpl<CPellorListview, IPellorListview, &kIPellorListviewInfo>,
      public Platform::Com::ISupportErrorInfoImpl<CPellorListview, &IID_IPellorListview>,
      public Platform::Com::IConnectionPointContainerImpl<CPellorListview>,
      public Platform::Com::IProvideClassInfo2Impl<CPellorListview, &kPellorListviewClass>,
      public Platform::Com::IObjectWithSiteImpl<CPellorListview>,
      public Platform::Com::IObjectSafetyImpl<
          CPellorListview, INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA>,
      public Platform::Com::IDispatchImpl<CPellorListview, IPellorGridFace, &kIPellorGridFaceInfo>,
      public IOleInPlaceQtObject {
    using ListDispatch =
        Platform::Com::IDispatchImpl<CPellorListview, IPellorListview, &kIPellorListviewInfo>;
    using FaceDispatch =
        Platform::Com::IDispatchImpl<CPellorListview, IPellorGridFace, &kIPellorGridFaceInfo>;

public:
    static std::span<const Platform::Com::InterfaceEntry> Interfaces();

    // IDispatch, for both dispatch interfaces: IPellorListview's names first, then the face's
    // (GridFace.cpp). GetTypeInfo describes IPellorListview alone.
    HRESULT GetIDsOfNames(REFIID riid, OLECHAR** rgszNames, UINT cNames, LCID lcid,
                          DISPID* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                   UINT* puArgErr) override;

    // IPellorGridFace (GridFace.cpp)
    HRESULT faceView(INT first, INT count, BSTR* json) override;
    HRESULT faceMouse(INT action, INT row, INT column, INT modifiers, INT first, INT count,
                      BSTR* json) override;
    HRESULT faceKey(BSTR key, INT modifiers, INT first, INT count, BSTR* json) override;
    HRESULT faceEditorKey(BSTR key, INT modifiers, BSTR editorText, INT first, INT count,
                          BSTR* json) override;
    HRESULT faceEndEdit(INT commit, BSTR text, INT first, INT count, BSTR* json) override;
    HRESULT faceCopy(INT cut, INT first, INT count, BSTR* json) override;
    HRESULT facePaste(BSTR offer, INT first, INT count, BSTR* json) override;
    HRESULT faceDrop(BSTR name, BSTR base64, INT first, INT count, BSTR* json) override;

    // IPellorListview
    HRESULT Copy() override;
    HRESULT Paste() override;
    HRESULT Cut() override;
    HRESULT Delete() override;
    HRESULT LoadExcel() override;
    HRESULT SaveExcel() override;
    HRESULT get_itemCount(VARIANT* pVal) override;
    HRESULT get_columnCount(VARIANT* pVal) override;
    HRESULT get_text(INT nItem, INT nColumn, VARIANT* pVal) override;
    HRESULT put_text(INT nItem, INT nColumn, VARIANT value) override;
    HRESULT Clear() override;
    HRESULT SaveExcel2(BSTR bstrFileName) override;

    // IObjectSafety: as the helper, but an interface the object lacks gets zeros as well as
    // the failure.
    HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions,
                                      DWORD* pdwEnabledOptions) override;

    // IOleInPlaceQtObject
    HRESULT InPlaceActivate(void* parentWidget) override;
    HRESULT InPlaceDeactivate() override;

    // The dialogs and the spreadsheet application LoadExcel, SaveExcel, SaveExcel2 and file
    // drops use (by default the Qt dialogs and LibreOffice). A null owner means the face.
    // Nothing in it is owned; it must outlive its use.
    void SetSheetServices(const SheetServices& services) { m_sheet = services; }

    // For the module's own tests: the grid behind the interface.
    CGridModel& Model() { return m_model; }
    CGridSelection& Selection() { return m_selection; }
    CGridView* Face() const;

protected:
    CPellorListview();
    ~CPellorListview();

private:
    HRESULT Fail(HRESULT hr, const char16_t* description) const;
    SheetServices CurrentSheetServices() const;

    Platform::Com::CConnectionPoint m_events;
    CGridModel m_model;
    CGridSelection m_selection;
    SheetServices m_sheet;
    QPointer<CGridView> m_face; // null when not in place (or when the host deleted the parent)
};

} // namespace PellorList
