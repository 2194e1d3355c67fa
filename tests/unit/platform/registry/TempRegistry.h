// A registry of the test's own: both hives in a fresh temporary folder, named through
// ORVMSG_REGISTRY_DIR for as long as the object lives.
#pragma once

#include "platform/registry/Registry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

class TempRegistry {
public:
    TempRegistry()
    {
        // Without a folder of its own the registry stays empty: nothing else is removed.
        EXPECT_TRUE(orvtest::MakeTempFolder("orvmsg-registry", dir_));
        if (const char* old = std::getenv("ORVMSG_REGISTRY_DIR"); old != nullptr) {
            hadOld_ = true;
            old_ = old;
        }
        setenv("ORVMSG_REGISTRY_DIR", dir_.c_str(), 1);
    }
    ~TempRegistry()
    {
        if (hadOld_)
            setenv("ORVMSG_REGISTRY_DIR", old_.c_str(), 1);
        else
            unsetenv("ORVMSG_REGISTRY_DIR");
        std::error_code ignored;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);
    }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::string& dir() const { return dir_; }
    std::string HiveFile(Platform::Registry::Hive hive) const
    {
        return dir_ + (hive == Platform::Registry::Hive::Machine ? "/machine.hive" : "/user.hive");
    }
    bool Exists(Platform::Registry::Hive hive) const
    {
        return std::filesystem::exists(HiveFile(hive));
    }
    // The file's bytes; "" when it does not exist.
    std::string Read(Platform::Registry::Hive hive) const
    {
        std::ifstream in(HiveFile(hive), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void Write(Platform::Registry::Hive hive, const std::string& bytes) const
    {
        std::ofstream out(HiveFile(hive), std::ios::binary | std::ios::trunc);
        out << bytes;
    }

private:
    std::string dir_;
    bool hadOld_ = false;
    std::string old_;
};
