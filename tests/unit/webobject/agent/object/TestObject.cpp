/*
 * Provides a scriptable test object whose IDispatch members come from a fixed table and whose
 * IObjectSafety behaviour is set by its Safety value. Each object belongs to the thread that made
 * it: dispatch calls from any other thread fail with RPC_E_WRONG_THREAD and are counted. Post puts
 * a private message on the object's hidden window, and the window procedure counts it into the
 * object, so Notified changes only after that thread pumps messages. The shared Probe counts
 * objects made and alive, invocations, safety calls and releases from other threads, so tests can
 * check what ran.
 */
#include "tests/unit/webobject/agent/object/TestObject.h"

#include "platform/comlite/ClassFactory.h"

#include <string>
#include <vector>

namespace AgentTest {

using namespace Platform;

namespace {

// A value in the private window-message range. Post sends it and WindowProc counts it.
constexpr UINT kNotifyMessage = WM_USER + 7;
const char* const kWindowClass = "AgentTestObjectWindow";

// Ids run from 1 in order, Echo = 1 through Hold = 11, so none equals DISPID_UNKNOWN.
enum Member : DISPID {
    kEcho = 1,
    kTypes,
    kFlag,
    kNothing,
    kMissing,
    kFail,
    kRaw,
    kPost,
    kNotified,
    kWindow,
    kHold
};

struct MemberInfo {
    const char16_t* name;
    DISPID id;
    // A method must be invoked with DISPATCH_METHOD. A property must be read with
    // DISPATCH_PROPERTYGET and no arguments.
    bool method;
};

constexpr MemberInfo kMembers[] = {
    {u"Echo", kEcho, true},        {u"Types", kTypes, true},      {u"Flag", kFlag, false},
    {u"Nothing", kNothing, false}, {u"Missing", kMissing, false}, {u"Fail", kFail, true},
    {u"Raw", kRaw, true},          {u"Post", kPost, true},        {u"Notified", kNotified, false},
    {u"Window", kWindow, false},   {u"Hold", kHold, true},
};

// Compares case-insensitively for ASCII letters only; other characters must match exactly. It is
// true only if both strings end together, so "flag" matches "Flag" but "Flags" does not.
bool SameName(const char16_t* a, const char16_t* b)
{
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    for (; *a && *b; ++a, ++b) {
        if (lower(*a) != lower(*b))
            return false;
    }
    return *a == *b;
}

LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kNotifyMessage) {
        // GWLP_USERDATA holds the owning object's notified_ address, set in the constructor. The
        // null check covers messages that arrive before it is set.
        auto* counter = reinterpret_cast<std::int32_t*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (counter)
            ++*counter;
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

class CTestObject final : public IDispatch, public IObjectSafety {
public:
    explicit CTestObject(Safety safety) : safety_(safety), thread_(GetCurrentThreadId())
    {
        // The static initializer registers the window class once per process, however many objects
        // are made.
        static const ATOM atom = [] {
            WNDCLASSA wc;
            wc.lpfnWndProc = WindowProc;
            wc.lpszClassName = kWindowClass;
            return RegisterClassA(&wc);
        }();
        (void)atom;
        window_ = CreateWindowExA(0, kWindowClass, nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
        SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&notified_));
        ++TheProbe().live;
        ++TheProbe().made;
    }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // Safety::Refuses still exposes IObjectSafety; only its SetInterfaceSafetyOptions fails.
        if (riid == IID_IUnknown || riid == IID_IDispatch)
            *object = static_cast<IDispatch*>(this);
        else if (riid == IID_IObjectSafety && safety_ != Safety::NoInterface)
            *object = static_cast<IObjectSafety*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids) override
    {
        if (!OnThread())
            return RPC_E_WRONG_THREAD;
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (const auto& member : kMembers) {
                // Only names[0] is looked up. The later entries are named arguments, which never
                // match, so any count above 1 returns DISP_E_UNKNOWNNAME.
                if (i == 0 && SameName(names[i], member.name))
                    ids[i] = member.id;
            }
            if (ids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT*) override
    {
        if (!OnThread())
            return RPC_E_WRONG_THREAD;
        const MemberInfo* member = nullptr;
        for (const auto& m : kMembers) {
            if (m.id == id)
                member = &m;
        }
        if (!member)
            return DISP_E_MEMBERNOTFOUND;
        // Example: reading Post sets only DISPATCH_PROPERTYGET, but Post needs DISPATCH_METHOD, so
        // the call returns DISP_E_MEMBERNOTFOUND and nothing runs.
        if (!(flags & (member->method ? DISPATCH_METHOD : DISPATCH_PROPERTYGET)))
            return DISP_E_MEMBERNOTFOUND;
        if (!member->method && params->cArgs != 0)
            return DISP_E_BADPARAMCOUNT;
        // Counts only calls that passed every check above.
        ++TheProbe().invoked;
        CVariant out;
        switch (id) {
        case kEcho:
        case kTypes: {
            std::u16string text;
            // rgvarg holds the arguments last-first, so counting down from cArgs gives them in
            // page order. For example, "a", "b", empty gives "a|b|<empty>".
            for (UINT i = params->cArgs; i-- > 0;) {
                const VARIANT& arg = params->rgvarg[i];
                if (!text.empty())
                    text += id == kEcho ? u"|" : u",";
                if (id == kTypes) {
                    for (char c : std::to_string(arg.vt))
                        text += static_cast<char16_t>(c);
                    continue;
                }
                if (arg.vt == VT_EMPTY) {
                    text += u"<empty>";
                    continue;
                }
                CVariant copy;
                // Any argument that cannot become a string fails the whole call.
                if (FAILED(copy.CopyFrom(arg)) || FAILED(copy.ChangeType(VT_BSTR)))
                    return DISP_E_TYPEMISMATCH;
                text += std::u16string(copy.value().bstrVal ? copy.value().bstrVal : u"",
                                       SysStringLen(copy.value().bstrVal));
            }
            (void)out.SetBstr(text);
            break;
        }
        case kFlag:
            out.SetBool(true);
            out.get()->boolVal = 1;
            break;
        case kNothing:
            // A VT_BSTR holding a null pointer, which reads as an empty string.
            out.get()->vt = VT_BSTR;
            out.get()->bstrVal = nullptr;
            break;
        case kMissing:
            break;
        case kFail:
            // The message travels only in EXCEPINFO; the return value alone just says an exception
            // happened.
            if (exception) {
                *exception = EXCEPINFO{};
                exception->scode = E_FAIL;
                exception->bstrDescription = SysAllocString(u"it failed");
                exception->bstrSource = SysAllocString(u"AgentTest");
            }
            return DISP_E_EXCEPTION;
        case kRaw:
            return E_NOTIMPL;
        case kPost:
            // Only queues the message, so a Notified read before this thread pumps messages still
            // gives 0.
            PostMessageA(window_, kNotifyMessage, 0, 0);
            break;
        case kNotified:
            out.SetI4(notified_);
            break;
        case kWindow:
            out.SetI4(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(window_)));
            break;
        case kHold:
            TheProbe().gate.Pass();
            break;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
        // With no result pointer, the value is not handed out.
        if (result)
            return out.Detach(result);
        return S_OK;
    }

    HRESULT GetInterfaceSafetyOptions(REFIID, DWORD* supported, DWORD* enabled) override
    {
        *supported = 3;
        *enabled = enabled_;
        return S_OK;
    }
    HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override
    {
        ++TheProbe().safetyCalls;
        if (safety_ == Safety::Refuses || riid != IID_IDispatch || (mask & ~3u) != 0)
            return E_FAIL;
        // Bits inside mask take their value from enabled; the rest are kept. Example: enabled_ =
        // 1, mask = 2, enabled = 2 gives 3.
        enabled_ = (enabled_ & ~mask) | (enabled & mask);
        return S_OK;
    }

private:
    // Private, so only Release can delete the object. A window can be destroyed only by its own
    // thread, so a release from another thread is counted instead.
    ~CTestObject()
    {
        if (!OnThread())
            ++TheProbe().releasedOffThread;
        else
            DestroyWindow(window_);
        --TheProbe().live;
    }

    bool OnThread()
    {
        if (GetCurrentThreadId() == thread_)
            return true;
        ++TheProbe().wrongThread;
        return false;
    }

    // Starts at 1, the reference NewTestObject hands to its caller.
    std::atomic<ULONG> refs_{1};
    Safety safety_;
    DWORD thread_;
    DWORD enabled_ = 0;
    HWND window_ = nullptr;
    std::int32_t notified_ = 0;
};

} // namespace

Probe& TheProbe()
{
    static Probe probe;
    return probe;
}

IUnknown* NewTestObject(Safety safety)
{
    // Returns the IDispatch base, the same pointer QueryInterface gives for IID_IUnknown.
    return static_cast<IDispatch*>(new CTestObject(safety));
}

} // namespace AgentTest
