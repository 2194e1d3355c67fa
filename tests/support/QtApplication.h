// The one QApplication of a test program, on the offscreen platform: made on first use and
// destroyed when the tests end (a static one would outlive Qt's own globals). Header-only: only
// the programs that link Qt include it.
#pragma once

#include <QApplication>

#include <gtest/gtest.h>

#include <cerrno>

namespace orvtest {

class QtApplicationEnvironment final : public ::testing::Environment {
public:
    static QApplication& Get()
    {
        static int argc = 1;
        // The test program's own name, which Qt takes for the application's.
        static char* argv[] = {program_invocation_short_name, nullptr};
        if (!app) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            app = new QApplication(argc, argv);
        }
        return *app;
    }
    void TearDown() override
    {
        delete app;
        app = nullptr;
    }

private:
    static inline QApplication* app = nullptr;
};

inline ::testing::Environment* const kQtApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// The program's QApplication.
inline QApplication& QtApp()
{
    return QtApplicationEnvironment::Get();
}

} // namespace orvtest
