#include "server/store/ServerStore.h"

#include <sqlite3.h>

#include <utility>

namespace OrvServer {

namespace {

// Messages and jobs follow the protocol's own records: one row per CMASMessage of a
// req_send_message, one job per receiver with the sequence number res_send_message_all gives
// it. Times are the protocol's 14-digit texts, which sort as they compare.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE accounts (
    service_provider_id TEXT NOT NULL,
    end_user_id         TEXT NOT NULL,
    auth_ticket         TEXT NOT NULL,
    auth_key            INTEGER NOT NULL,
    key_text            TEXT NOT NULL,
    send_report         INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (service_provider_id, end_user_id)
);
CREATE TABLE messages (
    message_id          INTEGER PRIMARY KEY,
    group_id            TEXT NOT NULL,
    service_provider_id TEXT NOT NULL,
    end_user_id         TEXT NOT NULL,
    custom_message_id   TEXT NOT NULL,
    message_type        INTEGER NOT NULL,
    message_sub_type    INTEGER NOT NULL,
    priority            INTEGER NOT NULL,
    message_class       INTEGER NOT NULL,
    store_level         INTEGER NOT NULL,
    callback_number     TEXT NOT NULL,
    subject             TEXT NOT NULL,
    content             TEXT NOT NULL,
    callback_url        TEXT NOT NULL,
    attachments         TEXT NOT NULL,
    reserve_type        INTEGER NOT NULL,
    reserve_time        TEXT NOT NULL,
    reserve_dtime       TEXT NOT NULL,
    submit_time         TEXT NOT NULL,
    file_size           INTEGER NOT NULL,
    page_count          INTEGER NOT NULL,
    duration            INTEGER NOT NULL
);
CREATE INDEX messages_by_user ON messages (service_provider_id, end_user_id, submit_time);
CREATE TABLE jobs (
    job_id              TEXT PRIMARY KEY,
    message_id          INTEGER NOT NULL REFERENCES messages (message_id) ON DELETE CASCADE,
    sequence_number     INTEGER NOT NULL,
    receive_number      TEXT NOT NULL,
    status              INTEGER NOT NULL DEFAULT 0,
    result              INTEGER NOT NULL DEFAULT 0,
    success_time        TEXT NOT NULL DEFAULT '',
    finish_page         INTEGER NOT NULL DEFAULT 0,
    duration            INTEGER NOT NULL DEFAULT 0,
    reply_info          TEXT NOT NULL DEFAULT ''
);
CREATE INDEX jobs_by_message ON jobs (message_id, sequence_number);
CREATE TABLE reports (
    report_id           INTEGER PRIMARY KEY,
    job_id              TEXT NOT NULL REFERENCES jobs (job_id) ON DELETE CASCADE,
    result              INTEGER NOT NULL,
    report_time         TEXT NOT NULL,
    acknowledged        INTEGER NOT NULL DEFAULT 0,
    ack_result          INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE reserved_messages (
    message_id          INTEGER PRIMARY KEY REFERENCES messages (message_id) ON DELETE CASCADE,
    reserve_time        TEXT NOT NULL,
    released            INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE arrival_settings (
    service_provider_id TEXT NOT NULL,
    end_user_id         TEXT NOT NULL,
    message_type        INTEGER NOT NULL,
    content             TEXT NOT NULL,
    ums                 TEXT NOT NULL,
    attachment          TEXT NOT NULL,
    PRIMARY KEY (service_provider_id, end_user_id, message_type)
);
)sql";

// One prepared statement, finalized on every path.
class CStatement {
public:
    CStatement(sqlite3* db, const char* sql)
    {
        rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~CStatement() { sqlite3_finalize(stmt_); }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    int PrepareResult() const { return rc_; }
    // Binds in order from parameter 1; stops at the first failure (kept for Step).
    CStatement& Bind(const std::string& text)
    {
        if (rc_ == SQLITE_OK) {
            rc_ = sqlite3_bind_text(stmt_, ++index_, text.data(), static_cast<int>(text.size()),
                                    SQLITE_TRANSIENT);
        }
        return *this;
    }
    CStatement& Bind(std::int64_t value)
    {
        if (rc_ == SQLITE_OK) {
            rc_ = sqlite3_bind_int64(stmt_, ++index_, value);
        }
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE, or the failure of preparing, binding or stepping.
    int Step() { return rc_ == SQLITE_OK ? sqlite3_step(stmt_) : rc_; }

    std::string Text(int column) const
    {
        const auto* text = sqlite3_column_text(stmt_, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                    : std::string();
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_;
    int index_ = 0;
};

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

Account AccountFromRow(const CStatement& row)
{
    Account account;
    account.serviceProviderId = row.Text(0);
    account.endUserId = row.Text(1);
    account.authTicket = row.Text(2);
    account.authKey = static_cast<std::int32_t>(row.Int(3));
    account.keyText = row.Text(4);
    return account;
}

} // namespace

HRESULT CServerStore::Open(const std::string& path, std::unique_ptr<CServerStore>* store)
{
    if (store == nullptr) {
        return E_POINTER;
    }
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
    // Two servers on one file wait for each other briefly instead of failing at once.
    sqlite3_busy_timeout(db, 2000);
    const HRESULT hr = opened->Migrate();
    if (FAILED(hr)) {
        return hr;
    }
    *store = std::move(opened);
    return S_OK;
}

CServerStore::~CServerStore()
{
    sqlite3_close(db_);
}

HRESULT CServerStore::Failure(int code)
{
    lastError_ = sqlite3_errmsg(db_);
    return FromSqlite(code);
}

HRESULT CServerStore::Exec(const char* sql)
{
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? S_OK : Failure(rc);
}

HRESULT CServerStore::Migrate()
{
    std::lock_guard<std::mutex> lock(mutex_);
    HRESULT hr = Exec("PRAGMA foreign_keys = ON");
    if (FAILED(hr)) {
        return hr;
    }
    int version = 0;
    {
        CStatement query(db_, "PRAGMA user_version");
        const int rc = query.Step();
        if (rc != SQLITE_ROW) {
            return Failure(rc); // also where a file that is no database shows itself
        }
        version = static_cast<int>(query.Int(0));
    }
    if (version == kSchemaVersion) {
        return S_OK;
    }
    if (version != 0) {
        lastError_ = "database schema " + std::to_string(version) + " is newer than this server";
        return HR_STORE_OPEN;
    }
    // The whole schema or nothing: a half-made database would pass the version check next time.
    hr = Exec("BEGIN IMMEDIATE");
    if (SUCCEEDED(hr)) {
        hr = Exec(kSchemaV1);
    }
    if (SUCCEEDED(hr)) {
        hr = Exec("PRAGMA user_version = 1");
    }
    if (SUCCEEDED(hr)) {
        hr = Exec("COMMIT");
    }
    if (FAILED(hr)) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return hr;
}

HRESULT CServerStore::PutAccount(const Account& account)
{
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement put(db_, "INSERT INTO accounts (service_provider_id, end_user_id, auth_ticket,"
                        " auth_key, key_text) VALUES (?, ?, ?, ?, ?)"
                        " ON CONFLICT (service_provider_id, end_user_id) DO UPDATE SET"
                        " auth_ticket = excluded.auth_ticket, auth_key = excluded.auth_key,"
                        " key_text = excluded.key_text");
    const int rc = put.Bind(account.serviceProviderId)
                       .Bind(account.endUserId)
                       .Bind(account.authTicket)
                       .Bind(static_cast<std::int64_t>(account.authKey))
                       .Bind(account.keyText)
                       .Step();
    return rc == SQLITE_DONE ? S_OK : Failure(rc);
}

HRESULT CServerStore::FindAccount(const std::string& serviceProviderId,
                                  const std::string& endUserId, Account* account)
{
    if (account == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement find(db_, "SELECT service_provider_id, end_user_id, auth_ticket, auth_key,"
                         " key_text FROM accounts WHERE service_provider_id = ?"
                         " AND end_user_id = ?");
    const int rc = find.Bind(serviceProviderId).Bind(endUserId).Step();
    if (rc == SQLITE_ROW) {
        *account = AccountFromRow(find);
        return S_OK;
    }
    return rc == SQLITE_DONE ? S_FALSE : Failure(rc);
}

HRESULT CServerStore::ListAccounts(std::vector<Account>* accounts)
{
    if (accounts == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement list(db_, "SELECT service_provider_id, end_user_id, auth_ticket, auth_key,"
                         " key_text FROM accounts ORDER BY service_provider_id, end_user_id");
    std::vector<Account> found;
    int rc;
    while ((rc = list.Step()) == SQLITE_ROW) {
        found.push_back(AccountFromRow(list));
    }
    if (rc != SQLITE_DONE) {
        return Failure(rc);
    }
    *accounts = std::move(found);
    return S_OK;
}

HRESULT CServerStore::SetSendReport(const std::string& serviceProviderId,
                                    const std::string& endUserId, std::int32_t sendReport)
{
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement set(db_, "UPDATE accounts SET send_report = ? WHERE service_provider_id = ?"
                        " AND end_user_id = ?");
    const int rc = set.Bind(static_cast<std::int64_t>(sendReport))
                       .Bind(serviceProviderId)
                       .Bind(endUserId)
                       .Step();
    if (rc != SQLITE_DONE) {
        return Failure(rc);
    }
    return sqlite3_changes(db_) == 1 ? S_OK : S_FALSE;
}

HRESULT CServerStore::GetSendReport(const std::string& serviceProviderId,
                                    const std::string& endUserId, std::int32_t* sendReport)
{
    if (sendReport == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement get(db_, "SELECT send_report FROM accounts WHERE service_provider_id = ?"
                        " AND end_user_id = ?");
    const int rc = get.Bind(serviceProviderId).Bind(endUserId).Step();
    if (rc == SQLITE_ROW) {
        *sendReport = static_cast<std::int32_t>(get.Int(0));
        return S_OK;
    }
    return rc == SQLITE_DONE ? S_FALSE : Failure(rc);
}

HRESULT CServerStore::TableNames(std::vector<std::string>* names)
{
    if (names == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement list(db_, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
    std::vector<std::string> found;
    int rc;
    while ((rc = list.Step()) == SQLITE_ROW) {
        found.push_back(list.Text(0));
    }
    if (rc != SQLITE_DONE) {
        return Failure(rc);
    }
    *names = std::move(found);
    return S_OK;
}

std::string CServerStore::LastError() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastError_;
}

} // namespace OrvServer
