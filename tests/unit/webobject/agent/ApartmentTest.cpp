#include "webobject/agent/Apartment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace PellorAgent;
using namespace Platform;

namespace {

TEST(Apartment, TasksRunOnItsThreadInOrderFromManyCallers)
{
    CApartment apartment;
    ASSERT_EQ(apartment.Start(), S_OK);
    ASSERT_NE(apartment.ThreadId(), 0u);
    EXPECT_NE(apartment.ThreadId(), GetCurrentThreadId());

    // Only the apartment thread touches these, so no lock: a task on another thread would
    // show up as a wrong thread id (and as a data race under the thread sanitizer).
    std::vector<int> order;
    int onOtherThread = 0;
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const HRESULT hr = apartment.Run([&]() -> HRESULT {
                    if (GetCurrentThreadId() != apartment.ThreadId())
                        ++onOtherThread;
                    order.push_back(t * 1000 + i);
                    return S_FALSE;
                });
                EXPECT_EQ(hr, S_FALSE);
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(onOtherThread, 0);
    ASSERT_EQ(order.size(), 200u);
    // Each caller's own calls keep their order.
    for (int t = 0; t < 4; ++t) {
        int last = -1;
        for (int v : order) {
            if (v / 1000 == t) {
                EXPECT_GT(v % 1000, last);
                last = v % 1000;
            }
        }
    }
}

TEST(Apartment, WindowMessagesAreHandledBetweenCalls)
{
    static std::atomic<int> handled{0};
    handled = 0;
    WNDCLASSA wc;
    wc.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM w, LPARAM l) -> LRESULT {
        if (message == WM_USER + 1)
            ++handled;
        return DefWindowProcA(hwnd, message, w, l);
    };
    wc.lpszClassName = "AgentApartmentTestWindow";
    ASSERT_NE(RegisterClassA(&wc), 0);

    CApartment apartment;
    ASSERT_EQ(apartment.Start(), S_OK);
    HWND window = nullptr;
    ASSERT_EQ(apartment.Run([&]() -> HRESULT {
        window = CreateWindowExA(0, wc.lpszClassName, nullptr, WS_POPUP, 0, 0, 0, 0, nullptr,
                                 nullptr, nullptr, nullptr);
        return window ? S_OK : E_FAIL;
    }),
              S_OK);

    // Posted from outside, as a device thread posts its notifications; the loop dispatches
    // them before the next call, which was posted later.
    ASSERT_TRUE(PostMessageA(window, WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostMessageA(window, WM_USER + 1, 0, 0));
    int seen = -1;
    ASSERT_EQ(apartment.Run([&]() -> HRESULT {
        seen = handled;
        return S_OK;
    }),
              S_OK);
    EXPECT_EQ(seen, 2);

    ASSERT_EQ(apartment.Run([&]() -> HRESULT { return DestroyWindow(window) ? S_OK : E_FAIL; }),
              S_OK);
    apartment.Stop();
    EXPECT_TRUE(UnregisterClassA(wc.lpszClassName, nullptr));
}

TEST(Apartment, StopLetsPostedCallsRunThenRefusesNewOnes)
{
    CApartment apartment;
    EXPECT_EQ(apartment.Run([] { return S_OK; }), RPC_E_DISCONNECTED); // not started
    ASSERT_EQ(apartment.Start(), S_OK);
    EXPECT_EQ(apartment.Start(), E_UNEXPECTED);

    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
    // The first call holds the loop, so the second waits in the queue when Stop comes.
    std::thread first([&] {
        EXPECT_EQ(apartment.Run([&]() -> HRESULT {
            started = true;
            while (!release)
                std::this_thread::yield();
            ++ran;
            return S_OK;
        }),
                  S_OK);
    });
    while (!started)
        std::this_thread::yield();
    std::thread second([&] {
        EXPECT_EQ(apartment.Run([&]() -> HRESULT {
            ++ran;
            return S_OK;
        }),
                  S_OK);
    });
    // Give the second call time to be posted; Stop then comes behind it in the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::thread stopper([&] { apartment.Stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    stopper.join();
    second.join();
    first.join();
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(apartment.Run([] { return S_OK; }), RPC_E_DISCONNECTED);
    apartment.Stop(); // again: nothing happens
}

TEST(Apartment, ACallFromInsideRunsAtOnceAndAThrowingTaskIsContained)
{
    CApartment apartment;
    ASSERT_EQ(apartment.Start(), S_OK);
    int inner = 0;
    EXPECT_EQ(apartment.Run([&]() -> HRESULT {
        return apartment.Run([&]() -> HRESULT {
            inner = 1;
            return S_FALSE;
        });
    }),
              S_FALSE);
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(apartment.Run([]() -> HRESULT { throw 1; }), E_UNEXPECTED);
    EXPECT_EQ(apartment.Run([] { return S_OK; }), S_OK);
}

} // namespace
