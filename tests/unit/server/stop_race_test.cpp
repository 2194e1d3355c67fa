// Stopping the server while another thread is acting on one of its sessions. A session lives
// on the protocol side's io_context: a control call (or the report desk's push) that still
// held the session when Stop destroyed that context let the session's socket and strand go
// after it, a use after free that the sanitizer builds show.
#include "tests/unit/server/ServerFixture.h"

#include <atomic>
#include <thread>

namespace orvtest {
namespace {

class StopRaceTest : public ServerFixture {};

TEST_F(StopRaceTest, ControlCallsOnASessionRacingStopAreSafe)
{
    for (int round = 0; round < 120; ++round) {
        if (!server_->Running()) {
            ASSERT_EQ(server_->Start(), S_OK);
        }
        std::uint64_t id = 0;
        auto client = Connect(&id);
        std::atomic<bool> stop{false};
        std::atomic<int> reached{0};
        std::thread controller([&] {
            while (!stop.load()) {
                // Answered S_OK while the session is there, "no session" once Stop took it.
                const HRESULT hr = server_->SendRaw(id, std::string());
                if (hr == S_OK)
                    reached.fetch_add(1);
            }
        });
        while (reached.load() == 0)
            std::this_thread::yield();
        server_->Stop();
        stop.store(true);
        controller.join();
        EXPECT_FALSE(server_->Running());
        EXPECT_NE(server_->SendRaw(id, std::string()), S_OK);
    }
}

} // namespace
} // namespace orvtest
