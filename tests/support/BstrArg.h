// A text argument for a call that takes a BSTR, as a script engine passes one: made from UTF-8,
// owned for the duration of the call.
#pragma once

#include "platform/comlite/Bstr.h"

#include <gtest/gtest.h>

#include <string>

namespace orvtest {

class BstrArg {
public:
    BstrArg(const std::string& utf8) { EXPECT_EQ(text_.AssignUtf8(utf8), S_OK); }
    BstrArg(const char* utf8) : BstrArg(std::string(utf8)) {}
    operator BSTR() const { return text_.get(); }

private:
    Platform::CBstr text_;
};

} // namespace orvtest
