// A started in-process server and raw clients connected to it.
#pragma once

#include "server/MessageServer.h"
#include "tests/unit/server/RawClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace orvtest {

using namespace std::chrono_literals;

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = std::make_unique<OrvServer::CMessageServer>(Options());
        ASSERT_EQ(server_->Start(), S_OK);
        ASSERT_NE(server_->ProtocolPort(), 0);
    }

    // A log sink that drops the lines, so formatting runs under the sanitizers too.
    virtual OrvServer::ServerOptions Options()
    {
        OrvServer::ServerOptions options;
        options.log = [](std::string_view line) { EXPECT_FALSE(line.empty()); };
        return options;
    }

    // Connects a client and returns it with the id the server gave its session.
    std::unique_ptr<RawClient> Connect(std::uint64_t* id)
    {
        auto client = std::make_unique<RawClient>(server_->ProtocolPort());
        EXPECT_TRUE(client->Connected());
        const std::uint64_t after = lastId_;
        EXPECT_TRUE(server_->WaitUntil(
            [&] {
                for (const auto& s : server_->Sessions()) {
                    if (s.id > after) {
                        lastId_ = s.id;
                        return true;
                    }
                }
                return false;
            },
            5s));
        *id = lastId_;
        return client;
    }

    std::unique_ptr<RawClient> ConnectRegistered(std::uint64_t* id)
    {
        auto client = Connect(id);
        EXPECT_EQ(client->RegisterDemo(), OrvServer::ResultCode::kOk);
        return client;
    }

    OrvServer::SessionState StateOf(std::uint64_t id)
    {
        auto info = server_->Session(id);
        return info ? info->state : OrvServer::SessionState::Closed;
    }

    bool WaitState(std::uint64_t id, OrvServer::SessionState state)
    {
        return server_->WaitUntil([&] { return StateOf(id) == state; }, 5s);
    }

    std::unique_ptr<OrvServer::CMessageServer> server_;
    std::uint64_t lastId_ = 0;
};

} // namespace orvtest
