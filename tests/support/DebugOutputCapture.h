// Collects what the library writes to the debug-output channel while the object lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class DebugOutputCapture {
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    // Every text written so far, in order.
    std::vector<std::string> Texts() const;
    // True when some text contains `needle`.
    bool Contains(const std::string& needle) const;

private:
    int id_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> texts_; // guarded by mutex_
};

} // namespace TestSupport
