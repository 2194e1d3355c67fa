// The grid's internal face interface: what a face drawn outside the process's widgets (a
// page's HTML face in pellor-agent) needs from the control, so that it holds no grid logic of
// its own. Not part of the type library: IPellorListview's type information does not list it,
// and its members are reached by name through the control's IDispatch (DISPIDs from
// kFirstFaceDispid) or by QueryInterface for IID_IPellorGridFace.
//
// Every member answers a JSON text (UTF-16 BSTR). `first` and `count` name the rows the face
// shows; an answer carries only rows among them.
//
//   row:     {"r": 12, "t": ["13", "name", ...12 texts], "s": mask}
//            mask bit c set when cell (r, c) is selected (bit 0: the number cell)
//   view:    {"rows": [row...], "header": [12 captions]}
//   outcome: {"rows": [row...]       rows whose texts or selection may have changed
//             "edit": {"r", "c", "text", "caret": "all" | "end"} or null
//                                    open the editor over (r, c) with text; "all": the
//                                    text selected, "end": the caret after it
//             "editEnded": bool      the open editor's edit was stored or cancelled: close it
//             "handled": bool        a key the grid took (the face stops its default)
//             "scroll": [r, c] or null}
//
//   copy:    {"text": "...", "rows": [row...]}  the selection's text as Copy puts it on the
//            clipboard (TABs, LFs, " " for an empty cell); after a cut the rows it emptied
//
// Mouse actions: 0 click, 1 double click, 2 header click (row ignored). Modifier bits: 1 Ctrl,
// 2 Shift, 4 Alt, 8 Meta. Keys are named as the DOM's KeyboardEvent.key names them ("a",
// "ArrowLeft", "Tab", "F2", "Enter", "Escape", "Delete", ...).
#pragma once

#include "platform/comlite/Dispatch.h"
#include "platform/comlite/Guid.h"

extern const IID IID_IPellorGridFace;

class IPellorGridFace : public IDispatch {
public:
    virtual HRESULT faceView(INT first, INT count, BSTR* json) = 0;
    virtual HRESULT faceMouse(INT action, INT row, INT column, INT modifiers, INT first, INT count,
                              BSTR* json) = 0;
    // A key while no editor is open: the grid's typing, moves and Delete (copy,
    // cut and paste come through faceCopy and facePaste).
    virtual HRESULT faceKey(BSTR key, INT modifiers, INT first, INT count, BSTR* json) = 0;
    // A key in the open editor, whose text is editorText.
    virtual HRESULT faceEditorKey(BSTR key, INT modifiers, BSTR editorText, INT first, INT count,
                                  BSTR* json) = 0;
    // The editor closed otherwise (focus left it): store its text (commit non-zero) or cancel.
    virtual HRESULT faceEndEdit(INT commit, BSTR text, INT first, INT count, BSTR* json) = 0;
    // The page's copy (cut 0) or cut (cut non-zero): the selection's text, as Copy and Cut
    // take it; a cut also empties the copied cells.
    virtual HRESULT faceCopy(INT cut, INT first, INT count, BSTR* json) = 0;
    // The page's paste: offer is a JSON object from format names ("text/html", "text/plain")
    // to the offered texts, read with Paste's rules at the first selected data cell. Answers
    // an outcome.
    virtual HRESULT facePaste(BSTR offer, INT first, INT count, BSTR* json) = 0;
    // A file dropped on the page's face: its name (only its extension is used) and its bytes
    // in base64. They are written to a private temporary file (mode 0600 in a folder of mode
    // 0700), imported with the file-drop rules and removed. Answers an outcome with
    // "imported": whether rows came in; E_INVALIDARG for data that is not base64.
    virtual HRESULT faceDrop(BSTR name, BSTR base64, INT first, INT count, BSTR* json) = 0;

protected:
    ~IPellorGridFace() = default;
};

namespace PellorList {

inline constexpr DISPID kFirstFaceDispid = 0x100;
inline constexpr DISPID kLastFaceDispid = 0x107;

} // namespace PellorList
