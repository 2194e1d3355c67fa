// A tiny in-process server for the activation and registration tests: one class whose object
// answers ITestAnswer, and the five module entry points.
#pragma once

#include "platform/comlite/Unknown.h"

// {6A1F0C52-93D4-4B8E-A7C1-2F5D8E0B4C31}
inline constexpr CLSID CLSID_TestAnswer = {
    0x6A1F0C52, 0x93D4, 0x4B8E, {0xA7, 0xC1, 0x2F, 0x5D, 0x8E, 0x0B, 0x4C, 0x31}};
// {6A1F0C53-93D4-4B8E-A7C1-2F5D8E0B4C31}
inline constexpr IID IID_ITestAnswer = {
    0x6A1F0C53, 0x93D4, 0x4B8E, {0xA7, 0xC1, 0x2F, 0x5D, 0x8E, 0x0B, 0x4C, 0x31}};

inline constexpr char kTestAnswerClsidText[] = "{6A1F0C52-93D4-4B8E-A7C1-2F5D8E0B4C31}";

class ITestAnswer : public IUnknown {
public:
    virtual int Answer() = 0;

protected:
    ~ITestAnswer() = default;
};

// Set in the environment of a process that loads the module: its DllRegisterServer and
// DllInstall then fail with SELFREG_E_CLASS before writing anything.
inline constexpr char kTestServerFailVariable[] = "ORVMSG_TEST_SERVER_FAIL";
