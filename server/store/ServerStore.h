// The server's memory: accounts, and the tables the messaging flows write (sent messages, their
// per-receiver jobs, delivery reports, reserved messages, arrival settings). SQLite, behind
// this one file pair; ":memory:" for tests, a file for a server whose history must survive a
// restart.
//
// One connection, used under this object's own lock, so any server thread may call any member.
// Every member returns an HRESULT: S_OK, S_FALSE where noted, E_OUTOFMEMORY, HR_STORE_BUSY when
// another process holds the file locked past the busy time-out, HR_STORE_OPEN for a file that
// cannot be opened or is not a database, E_FAIL for any other SQLite failure (LastError tells).
#pragma once

#include "platform/comlite/hresult.h"
#include "server/MessageServer.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace OrvServer {

constexpr HRESULT HR_STORE_OPEN = HRESULT_FROM_WIN32(110); // ERROR_OPEN_FAILED
constexpr HRESULT HR_STORE_BUSY = HRESULT_FROM_WIN32(170); // ERROR_BUSY

class CServerStore {
public:
    // The schema this code writes; kept in the database's user_version.
    static constexpr int kSchemaVersion = 1;

    // Opens (creating when absent) the database at `path` and brings its schema up to date.
    // On success *store owns the connection; on failure it is left empty.
    static HRESULT Open(const std::string& path, std::unique_ptr<CServerStore>* store);

    ~CServerStore();
    CServerStore(const CServerStore&) = delete;
    CServerStore& operator=(const CServerStore&) = delete;

    // Adds the account, or replaces ticket, key and key text of the one with the same
    // ServiceProviderID and EndUserID.
    HRESULT PutAccount(const Account& account);
    // S_OK with *account filled, or S_FALSE (untouched) when there is none.
    HRESULT FindAccount(const std::string& serviceProviderId, const std::string& endUserId,
                        Account* account);
    // Every account, ordered by ServiceProviderID and EndUserID.
    HRESULT ListAccounts(std::vector<Account>* accounts);

    // The user's report setting as the last req_set left it (0 for a user who never sent one).
    HRESULT SetSendReport(const std::string& serviceProviderId, const std::string& endUserId,
                          std::int32_t sendReport);
    HRESULT GetSendReport(const std::string& serviceProviderId, const std::string& endUserId,
                          std::int32_t* sendReport);

    // Names of the tables, sorted (tests check the schema is in place).
    HRESULT TableNames(std::vector<std::string>* names);

    // The text of the last SQLite failure on this connection.
    std::string LastError() const;

private:
    explicit CServerStore(sqlite3* db) : db_(db) {}
    HRESULT Migrate();
    HRESULT Exec(const char* sql);
    HRESULT Failure(int code);

    // State below is protected by mutex_.
    mutable std::mutex mutex_;
    sqlite3* db_;
    std::string lastError_;
};

} // namespace OrvServer
