// The store's connection: opening it, and the helpers every query file uses to end a
// transaction and to turn a SQLite failure into the store's HRESULT.
#include "server/store/ServerStore.h"

#include "server/store/Statement.h"

#include <sqlite3.h>

#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <utility>

namespace OrvServer {

namespace {

HRESULT FromSqlite(int code)
{
    switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return S_OK;
    case SQLITE_NOMEM:
        return E_OUTOFMEMORY;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return HR_STORE_BUSY;
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
        return HR_STORE_OPEN;
    default:
        return E_FAIL;
    }
}

} // namespace

HRESULT CServerStore::Open(const std::string& path, std::unique_ptr<CServerStore>* store)
{
    if (store == nullptr) {
        return E_POINTER;
    }
    // SQLite counts every allocation under a process-wide mutex unless told otherwise before
    // it initialises; the store never reads those counts, and a send allocates hundreds of
    // times. Refused (and harmless) once the library is already running.
    static std::once_flag quiet;
    std::call_once(quiet, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                       SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE,
                                   nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db); // a handle is returned even on most failures
        return FromSqlite(rc);
    }
    std::unique_ptr<CServerStore> opened(new (std::nothrow) CServerStore(db));
    if (!opened) {
        sqlite3_close(db);
        return E_OUTOFMEMORY;
    }
    if (!opened->statements_) {
        return E_OUTOFMEMORY; // the store's destructor closes the connection
    }
    // Two servers on one file wait for each other briefly instead of failing at once.
    sqlite3_busy_timeout(db, 2000);
    const HRESULT hr = opened->Migrate();
    if (FAILED(hr)) {
        return hr;
    }
    *store = std::move(opened);
    return S_OK;
}

CServerStore::CServerStore(sqlite3* db)
    : db_(db), statements_(new (std::nothrow) CStatementCache(db))
{
}

CServerStore::~CServerStore()
{
    statements_.reset(); // a connection with statements left open would not close
    sqlite3_close(db_);
}

// Ends the transaction a write began: commits when the last statement completed, else rolls
// back. A statement that answered rows where none were expected counts as E_FAIL.
HRESULT CServerStore::EndTransaction(int rc)
{
    HRESULT hr = rc == SQLITE_DONE ? S_OK : Failure(rc);
    if (rc != SQLITE_DONE && SUCCEEDED(hr)) {
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        hr = Exec("COMMIT");
    }
    if (FAILED(hr)) {
        Exec("ROLLBACK");
    }
    return hr;
}

HRESULT CServerStore::Failure(int code)
{
    lastError_ = sqlite3_errmsg(db_);
    return FromSqlite(code);
}

// One statement, through the cache: a send begins and commits a transaction each time.
HRESULT CServerStore::Exec(const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = statements_->Take(sql, &stmt);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
    }
    const HRESULT hr = rc == SQLITE_DONE || rc == SQLITE_ROW ? S_OK : Failure(rc);
    statements_->Give(stmt);
    return hr;
}

HRESULT
CServerStore::Transact(const std::function<int(CStatementCache& statements, sqlite3* db)>& write)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const HRESULT hr = Exec("BEGIN IMMEDIATE");
    if (FAILED(hr)) {
        return hr;
    }
    return EndTransaction(write(*statements_, db_));
}

HRESULT CServerStore::TableNames(std::vector<std::string>* names)
{
    if (names == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement list(*statements_,
                    "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
    const int rc = CollectRows(
        list, [](CStatement& row) { return row.Text(0); }, names);
    return rc == SQLITE_DONE ? S_OK : Failure(rc);
}

std::string CServerStore::LastError() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastError_;
}

} // namespace OrvServer
