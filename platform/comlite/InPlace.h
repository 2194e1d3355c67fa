// In-place activation of a control inside a host's window, on a Qt desktop.
//
// The COM layer knows nothing of Qt, so the host's window travels as an untyped pointer: it is
// a QWidget* that the host owns and keeps alive while the control is active. The control puts
// its face into that widget as a child filling it, and takes the face away again on
// deactivation; it never deletes the parent.
#pragma once

#include "platform/comlite/Guid.h"
#include "platform/comlite/Unknown.h"
#include "platform/comlite/hresult.h"

// {17F02E12-55B9-4E78-A719-AC11A3C2562B}
inline constexpr IID IID_IOleInPlaceQtObject = {
    0x17F02E12, 0x55B9, 0x4E78, {0xA7, 0x19, 0xAC, 0x11, 0xA3, 0xC2, 0x56, 0x2B}};

class IOleInPlaceQtObject : public IUnknown {
public:
    // parentWidget is a QWidget* owned by the host. The control creates its face as a child
    // of it, filling the parent's client area and following its size, and shows it.
    // S_OK; E_POINTER for a null parent; E_UNEXPECTED when the control is already active;
    // E_FAIL when the process has no QApplication or the call is not on its thread (widgets
    // cannot exist elsewhere).
    virtual HRESULT InPlaceActivate(void* parentWidget) = 0;

    // Destroys the face (an edit in progress is cancelled). The cell texts and the selection
    // stay with the control, so a later InPlaceActivate shows them again. S_OK, also when the
    // control is not active. If the host deletes the parent first, the face goes with it and
    // this call only forgets it.
    virtual HRESULT InPlaceDeactivate() = 0;

protected:
    ~IOleInPlaceQtObject() = default;
};
