/*
 * Registers a debug-output listener for the object's lifetime; it appends each text under the
 * mutex, and Texts and Contains read the list under the same lock.
 */
#include "tests/support/DebugOutputCapture.h"

#include "platform/debugout/DebugOutput.h"

namespace TestSupport {

DebugOutputCapture::DebugOutputCapture()
{
    id_ = Platform::AddDebugOutputListener([this](std::string_view text) {
        std::lock_guard lock(mutex_);
        texts_.emplace_back(text);
    });
}

DebugOutputCapture::~DebugOutputCapture()
{
    // The listener captures this, so it is removed before the object's members go.
    Platform::RemoveDebugOutputListener(id_);
}

std::vector<std::string> DebugOutputCapture::Texts() const
{
    std::lock_guard lock(mutex_);
    return texts_;
}

bool DebugOutputCapture::Contains(const std::string& needle) const
{
    std::lock_guard lock(mutex_);
    for (const std::string& t : texts_)
        if (t.find(needle) != std::string::npos)
            return true;
    return false;
}

} // namespace TestSupport
