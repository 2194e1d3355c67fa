// The scripting object's state, shared by the member files of CPellorWebCore.
#pragma once

#include "webobject/core/PellorWebCore.h"

#include "audio/recorder/CRecordVoice.h"
#include "platform/comlite/Bstr.h"

#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace PellorCOM {

// All of it is touched only on the object's thread (the apartment's).
struct CoreState {
    // The ten text properties: null until first stored, then only ever replaced.
    Platform::CBstr orvresult;
    Platform::CBstr orvuploadpath;
    Platform::CBstr fileSize;
    Platform::CBstr pageCount;
    Platform::CBstr duration;
    Platform::CBstr pcmFilePath;
    Platform::CBstr wavFilePath;
    Platform::CBstr messageID;
    Platform::CBstr summaryMessageID;
    Platform::CBstr messageCount;

    CRecordVoice recorder;

    // Set while a method runs; a method entered again meanwhile (from a message the thread
    // dispatches, or from a chooser or launcher it calls) is refused.
    bool busy = false;
};

struct CPellorWebCore::Impl : CoreState {};

// Marks the object busy for one method; ok() is false when it already was.
class MemberScope {
public:
    explicit MemberScope(CoreState& impl) : impl_(impl), entered_(!impl.busy) { impl_.busy = true; }
    ~MemberScope()
    {
        if (entered_)
            impl_.busy = false;
    }
    MemberScope(const MemberScope&) = delete;
    MemberScope& operator=(const MemberScope&) = delete;
    bool ok() const { return entered_; }

private:
    CoreState& impl_;
    bool entered_;
};

// New property values prepared in full first, then stored together, so running out of memory
// half-way leaves every property as it was.
class PropertyUpdate {
public:
    // Converts narrow text (the thread's codeset) for `target`. E_OUTOFMEMORY, or a
    // std::bad_alloc from the conversion, leaves nothing stored.
    HRESULT Set(Platform::CBstr& target, std::string_view narrow);
    // Stores every prepared value; cannot fail.
    void Commit() noexcept;

private:
    std::vector<std::pair<Platform::CBstr*, Platform::CBstr>> values_;
};

inline constexpr VARIANT_BOOL kStateTrue = 1; // the object's own true, not VARIANT_TRUE (-1)
inline constexpr VARIANT_BOOL kStateFalse = 0;

// Runs one method body: E_POINTER for a null State (nothing runs), E_UNEXPECTED when the
// object is already in a method, and E_OUTOFMEMORY instead of letting std::bad_alloc out.
template <typename Body>
HRESULT RunMethod(CoreState& impl, VARIANT_BOOL* State, Body&& body) noexcept
{
    if (State == nullptr)
        return E_POINTER;
    MemberScope scope(impl);
    if (!scope.ok())
        return E_UNEXPECTED;
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace PellorCOM
