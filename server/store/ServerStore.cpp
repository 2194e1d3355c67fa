#include "server/store/ServerStore.h"

#include "server/store/Statement.h"

#include <algorithm>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <mutex>
#include <string_view>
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

// Indexes added to any schema-1 store when it opens: an index changes no row, so older servers
// still read the file.
constexpr const char* kAddedIndexes[] = {
    // The jobs the report desk has yet to settle, in the order it settles them. Without it
    // every tick walked every job ever stored to find the few with status 0.
    ("CREATE INDEX IF NOT EXISTS jobs_pending ON jobs (message_id, sequence_number)"
     " WHERE status = 0"),
    // The inbox page reads each listed send's messages by GroupID and each job's reports by
    // JobID: without these every listed send and job walked the whole table once.
    "CREATE INDEX IF NOT EXISTS messages_by_group ON messages (group_id)",
    "CREATE INDEX IF NOT EXISTS reports_by_job ON reports (job_id)",
};

// Steps `list` to its end, turning each row into an element of *out with `fromRow`. *out is
// replaced only when every row was read.
template <class FromRow, class T>
HRESULT CollectRows(CStatement& list, FromRow fromRow, std::vector<T>* out)
{
    std::vector<T> found;
    int rc;
    while ((rc = list.Step()) == SQLITE_ROW) {
        found.push_back(fromRow(list));
    }
    if (rc != SQLITE_DONE) {
        return rc;
    }
    *out = std::move(found);
    return SQLITE_DONE;
}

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

HRESULT CServerStore::AddIndexes()
{
    for (const char* sql : kAddedIndexes) {
        const HRESULT hr = Exec(sql);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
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
        CStatement query(*statements_, "PRAGMA user_version");
        const int rc = query.Step();
        if (rc != SQLITE_ROW) {
            return Failure(rc); // also where a file that is no database shows itself
        }
        version = static_cast<int>(query.Int(0));
    }
    if (version == kSchemaVersion) {
        return AddIndexes();
    }
    if (version != 0) {
        lastError_ = "database schema " + std::to_string(version) + " is newer than this server";
        return HR_STORE_OPEN;
    }
    // The whole schema or nothing: a half-made database would pass the version check next time.
    hr = Exec("BEGIN IMMEDIATE");
    if (SUCCEEDED(hr)) {
        const int rc = sqlite3_exec(db_, kSchemaV1, nullptr, nullptr, nullptr);
        hr = rc == SQLITE_OK ? S_OK : Failure(rc);
    }
    if (SUCCEEDED(hr)) {
        hr = Exec("PRAGMA user_version = 1");
    }
    if (SUCCEEDED(hr)) {
        hr = AddIndexes();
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
    CStatement put(*statements_,
                   "INSERT INTO accounts (service_provider_id, end_user_id, auth_ticket,"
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
    CStatement find(*statements_, "SELECT service_provider_id, end_user_id, auth_ticket, auth_key,"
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
    CStatement list(*statements_,
                    "SELECT service_provider_id, end_user_id, auth_ticket, auth_key,"
                    " key_text FROM accounts ORDER BY service_provider_id, end_user_id");
    const int rc = CollectRows(
        list, [](CStatement& row) { return AccountFromRow(row); }, accounts);
    return rc == SQLITE_DONE ? S_OK : Failure(rc);
}

HRESULT CServerStore::SetSendReport(const std::string& serviceProviderId,
                                    const std::string& endUserId, std::int32_t sendReport)
{
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement set(*statements_, "UPDATE accounts SET send_report = ? WHERE service_provider_id = ?"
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
    CStatement get(*statements_, "SELECT send_report FROM accounts WHERE service_provider_id = ?"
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

// --- sending (SendHandlers.cpp)

namespace {

constexpr const char* kInsertJob =
    "INSERT INTO jobs (job_id, message_id, sequence_number, receive_number) VALUES (?,?,?,?)";

// A send to many receivers stores its jobs this many rows a statement: stepping one statement
// per job cost more than the rows themselves.
constexpr std::size_t kJobsPerInsert = 64;

const char* InsertJobsText()
{
    static const std::string text = [] {
        std::string sql = kInsertJob;
        for (std::size_t i = 1; i < kJobsPerInsert; ++i) {
            sql += ",(?,?,?,?)";
        }
        return sql;
    }();
    return text.c_str();
}

} // namespace

HRESULT CServerStore::StoreSentMessage(const SentMessage& message, std::int64_t firstSequence,
                                       std::vector<std::string>* jobIds)
{
    if (jobIds == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    HRESULT hr = Exec("BEGIN IMMEDIATE");
    if (FAILED(hr)) {
        return hr;
    }
    std::vector<std::string> ids;
    int rc = SQLITE_DONE;
    {
        CStatement insert(*statements_,
                          "INSERT INTO messages (group_id, service_provider_id, "
                          "end_user_id, custom_message_id, message_type, message_sub_type, "
                          "priority, message_class, store_level, callback_number, subject, "
                          "content, callback_url, attachments, reserve_type, reserve_time, "
                          "reserve_dtime, submit_time, file_size, page_count, duration) "
                          "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        rc = insert.Bind(message.groupId)
                 .Bind(message.serviceProviderId)
                 .Bind(message.endUserId)
                 .Bind(message.customMessageId)
                 .Bind(message.messageType)
                 .Bind(message.messageSubType)
                 .Bind(message.priority)
                 .Bind(message.messageClass)
                 .Bind(message.storeLevel)
                 .Bind(message.callbackNumber)
                 .Bind(message.subject)
                 .Bind(message.content)
                 .Bind(message.callbackUrl)
                 .Bind(message.attachments)
                 .Bind(message.reserveType)
                 .Bind(message.reserveTime)
                 .Bind(message.reserveDTime)
                 .Bind(message.submitTime)
                 .Bind(message.fileSize)
                 .Bind(message.pageCount)
                 .Bind(message.duration)
                 .Step();
    }
    const std::int64_t messageId = sqlite3_last_insert_rowid(db_);
    // Job ids are unique across the store: the message row id names the message.
    const std::size_t count = message.receivers.size();
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        ids.push_back("J" + std::to_string(messageId) + "-" + std::to_string(i + 1));
    }
    for (std::size_t first = 0; rc == SQLITE_DONE && first < count;) {
        const std::size_t rows = count - first >= kJobsPerInsert ? kJobsPerInsert : 1;
        CStatement job(*statements_, rows == 1 ? kInsertJob : InsertJobsText());
        for (std::size_t i = first; i < first + rows; ++i) {
            job.Bind(ids[i])
                .Bind(messageId)
                .Bind(firstSequence + static_cast<std::int64_t>(i))
                .Bind(message.receivers[i]);
        }
        rc = job.Step();
        first += rows;
    }
    if (rc == SQLITE_DONE && message.reserveType == 2) {
        CStatement reserved(
            *statements_, "INSERT INTO reserved_messages (message_id, reserve_time) VALUES (?,?)");
        rc = reserved.Bind(messageId).Bind(message.reserveTime).Step();
    }
    hr = EndTransaction(rc);
    if (FAILED(hr)) {
        return hr;
    }
    *jobIds = std::move(ids);
    return S_OK;
}

HRESULT CServerStore::CountRows(const std::string& table, std::int64_t* count)
{
    if (count == nullptr) {
        return E_POINTER;
    }
    if (table != "messages" && table != "jobs" && table != "reserved_messages") {
        return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement query(*statements_, ("SELECT count(*) FROM " + table).c_str());
    const int rc = query.Step();
    if (rc != SQLITE_ROW) {
        return Failure(rc);
    }
    *count = query.Int(0);
    return S_OK;
}

HRESULT CServerStore::HighestGroupNumber(std::int64_t* number)
{
    if (number == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement query(*statements_,
                     "SELECT coalesce(max(CAST(substr(group_id, instr(group_id, '-') + 1) AS "
                     "INTEGER)), 0) FROM messages WHERE group_id GLOB 'G*-*'");
    const int rc = query.Step();
    if (rc != SQLITE_ROW) {
        return Failure(rc);
    }
    *number = query.Int(0);
    return S_OK;
}

// --- end sending

// --- reports, arrivals and queries (ReportHandlers.cpp, QueryHandlers.cpp)

namespace {

// The columns JobFromRow reads, in its order.
constexpr const char* kJobColumns =
    "j.job_id, m.group_id, m.service_provider_id, m.end_user_id, m.custom_message_id,"
    " j.sequence_number, m.message_type, m.message_sub_type, m.priority, m.message_class,"
    " j.status, j.result, j.finish_page, j.duration, m.callback_number, j.receive_number,"
    " m.subject, m.content, m.callback_url, m.submit_time, m.reserve_time, m.reserve_dtime,"
    " j.success_time, j.reply_info, m.attachments";

// A message is held while it has an unreleased reservation that names a time.
constexpr const char* kHeld = "EXISTS (SELECT 1 FROM reserved_messages r WHERE"
                              " r.message_id = m.message_id AND r.released = 0"
                              " AND r.reserve_time <> '')";

CServerStore::JobRecord JobFromRow(const CStatement& row)
{
    CServerStore::JobRecord job;
    job.jobId = row.Text(0);
    job.groupId = row.Text(1);
    job.serviceProviderId = row.Text(2);
    job.endUserId = row.Text(3);
    job.customMessageId = row.Text(4);
    job.sequenceNumber = row.Int(5);
    job.messageType = row.Int(6);
    job.messageSubType = row.Int(7);
    job.priority = row.Int(8);
    job.messageClass = row.Int(9);
    job.status = row.Int(10);
    job.result = row.Int(11);
    job.finishPage = row.Int(12);
    job.duration = row.Int(13);
    job.callbackNumber = row.Text(14);
    job.receiveNumber = row.Text(15);
    job.subject = row.Text(16);
    job.content = row.Text(17);
    job.callbackUrl = row.Text(18);
    job.submitTime = row.Text(19);
    job.reserveTime = row.Text(20);
    job.reserveDTime = row.Text(21);
    job.successTime = row.Text(22);
    job.replyInfo = row.Text(23);
    job.attachments = row.Text(24);
    return job;
}

} // namespace

HRESULT CServerStore::ListJobs(const JobFilter& filter, std::vector<JobRecord>* jobs)
{
    if (jobs == nullptr) {
        return E_POINTER;
    }
    const std::string sql =
        std::string("SELECT ") + kJobColumns +
        " FROM jobs j JOIN messages m ON m.message_id = j.message_id"
        " WHERE m.service_provider_id = ? AND m.end_user_id = ?"
        " AND (? = '' OR m.submit_time >= ?) AND (? = '' OR m.submit_time <= ?)"
        " AND (? = 0 OR m.message_type = ?) AND (? = 0 OR m.message_sub_type = ?)"
        " AND " +
        (filter.held ? std::string(kHeld) : "NOT " + std::string(kHeld)) +
        (filter.newest > 0
             ? " ORDER BY m.submit_time DESC, m.message_id DESC, j.sequence_number DESC LIMIT " +
                   std::to_string(filter.newest)
             : std::string(" ORDER BY m.submit_time, m.message_id, j.sequence_number"));
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement list(*statements_, sql.c_str());
    list.Bind(filter.serviceProviderId)
        .Bind(filter.endUserId)
        .Bind(filter.startSubmitTime)
        .Bind(filter.startSubmitTime)
        .Bind(filter.endSubmitTime)
        .Bind(filter.endSubmitTime)
        .Bind(filter.messageType)
        .Bind(filter.messageType)
        .Bind(filter.messageSubType)
        .Bind(filter.messageSubType);
    const int rc = CollectRows(
        list, [](CStatement& row) { return JobFromRow(row); }, jobs);
    if (filter.newest > 0) {
        std::reverse(jobs->begin(), jobs->end());
    }
    return rc == SQLITE_DONE ? S_OK : Failure(rc);
}

HRESULT CServerStore::DeleteJob(const std::string& serviceProviderId, const std::string& endUserId,
                                const std::string& jobId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    HRESULT hr = Exec("BEGIN IMMEDIATE");
    if (FAILED(hr)) {
        return hr;
    }
    std::int64_t messageId = 0;
    int rc;
    {
        CStatement find(*statements_, "SELECT j.message_id FROM jobs j JOIN messages m"
                                      " ON m.message_id = j.message_id WHERE j.job_id = ?"
                                      " AND m.service_provider_id = ? AND m.end_user_id = ?");
        rc = find.Bind(jobId).Bind(serviceProviderId).Bind(endUserId).Step();
        if (rc == SQLITE_ROW) {
            messageId = find.Int(0);
        }
    }
    if (rc == SQLITE_ROW) {
        CStatement remove(*statements_, "DELETE FROM jobs WHERE job_id = ?");
        rc = remove.Bind(jobId).Step();
    }
    if (rc == SQLITE_DONE && messageId != 0) {
        // The message goes with its last job (its reservation row cascades).
        CStatement orphan(*statements_, "DELETE FROM messages WHERE message_id = ? AND NOT EXISTS"
                                        " (SELECT 1 FROM jobs WHERE message_id = ?)");
        rc = orphan.Bind(messageId).Bind(messageId).Step();
    }
    hr = EndTransaction(rc);
    if (FAILED(hr)) {
        return hr;
    }
    return messageId != 0 ? S_OK : S_FALSE;
}

HRESULT CServerStore::PutArrivalSetting(const ArrivalSetting& setting)
{
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement put(*statements_, "INSERT INTO arrival_settings (service_provider_id, end_user_id,"
                                 " message_type, content, ums, attachment) VALUES (?,?,?,?,?,?)"
                                 " ON CONFLICT (service_provider_id, end_user_id, message_type)"
                                 " DO UPDATE SET content = excluded.content, ums = excluded.ums,"
                                 " attachment = excluded.attachment");
    const int rc = put.Bind(setting.serviceProviderId)
                       .Bind(setting.endUserId)
                       .Bind(setting.messageType)
                       .Bind(setting.content)
                       .Bind(setting.ums)
                       .Bind(setting.attachment)
                       .Step();
    return rc == SQLITE_DONE ? S_OK : Failure(rc);
}

HRESULT CServerStore::FindArrivalSetting(const std::string& serviceProviderId,
                                         const std::string& endUserId, std::int64_t messageType,
                                         ArrivalSetting* setting)
{
    if (setting == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement find(*statements_,
                    "SELECT content, ums, attachment FROM arrival_settings WHERE"
                    " service_provider_id = ? AND end_user_id = ? AND message_type = ?");
    const int rc = find.Bind(serviceProviderId).Bind(endUserId).Bind(messageType).Step();
    if (rc == SQLITE_ROW) {
        *setting = ArrivalSetting{serviceProviderId, endUserId,    messageType,
                                  find.Text(0),      find.Text(1), find.Text(2)};
        return S_OK;
    }
    return rc == SQLITE_DONE ? S_FALSE : Failure(rc);
}

HRESULT CServerStore::ReleaseDueReservations(const std::string& now, std::int64_t* released)
{
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement release(*statements_, "UPDATE reserved_messages SET released = 1 WHERE released = 0"
                                     " AND reserve_time <> '' AND reserve_time <= ?");
    const int rc = release.Bind(now).Step();
    if (rc != SQLITE_DONE) {
        return Failure(rc);
    }
    if (released != nullptr) {
        *released = sqlite3_changes(db_);
    }
    return S_OK;
}

HRESULT CServerStore::PendingJobs(std::int64_t limit, std::vector<JobRecord>* jobs)
{
    if (jobs == nullptr) {
        return E_POINTER;
    }
    const std::string sql = std::string("SELECT ") + kJobColumns +
                            " FROM jobs j JOIN messages m ON m.message_id = j.message_id"
                            " WHERE j.status = 0 AND NOT " +
                            kHeld + " ORDER BY j.message_id, j.sequence_number LIMIT ?";
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement list(*statements_, sql.c_str());
    list.Bind(limit);
    const int rc = CollectRows(
        list, [](CStatement& row) { return JobFromRow(row); }, jobs);
    return rc == SQLITE_DONE ? S_OK : Failure(rc);
}

HRESULT CServerStore::RecordReport(const std::string& jobId, std::int32_t result,
                                   const std::string& time)
{
    std::lock_guard<std::mutex> lock(mutex_);
    HRESULT hr = Exec("BEGIN IMMEDIATE");
    if (FAILED(hr)) {
        return hr;
    }
    int rc;
    {
        CStatement job(*statements_, "UPDATE jobs SET status = 2, result = ?, success_time = ?"
                                     " WHERE job_id = ?");
        rc = job.Bind(static_cast<std::int64_t>(result)).Bind(time).Bind(jobId).Step();
    }
    if (rc == SQLITE_DONE) {
        CStatement report(*statements_, "INSERT INTO reports (job_id, result, report_time)"
                                        " VALUES (?,?,?)");
        rc = report.Bind(jobId).Bind(static_cast<std::int64_t>(result)).Bind(time).Step();
    }
    return EndTransaction(rc);
}

HRESULT CServerStore::AcknowledgeReport(const std::string& jobId, std::int32_t ackResult)
{
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement ack(*statements_,
                   "UPDATE reports SET acknowledged = 1, ack_result = ? WHERE report_id ="
                   " (SELECT max(report_id) FROM reports WHERE job_id = ?)");
    const int rc = ack.Bind(static_cast<std::int64_t>(ackResult)).Bind(jobId).Step();
    if (rc != SQLITE_DONE) {
        return Failure(rc);
    }
    return sqlite3_changes(db_) == 1 ? S_OK : S_FALSE;
}

HRESULT CServerStore::ListReports(const std::string& jobId, std::vector<ReportRow>* reports)
{
    if (reports == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement list(*statements_, "SELECT result, acknowledged, ack_result FROM reports"
                                  " WHERE job_id = ? ORDER BY report_id");
    list.Bind(jobId);
    const int rc = CollectRows(
        list,
        [](CStatement& row) {
            return ReportRow{static_cast<std::int32_t>(row.Int(0)), row.Int(1) != 0,
                             static_cast<std::int32_t>(row.Int(2))};
        },
        reports);
    return rc == SQLITE_DONE ? S_OK : Failure(rc);
}

HRESULT CServerStore::AddJobsForTesting(const std::string& serviceProviderId,
                                        const std::string& endUserId,
                                        const std::vector<std::string>& receivers,
                                        const std::string& content, const std::string& submitTime,
                                        const std::string& reserveTime,
                                        std::vector<std::string>* jobIds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    HRESULT hr = Exec("BEGIN IMMEDIATE");
    if (FAILED(hr)) {
        return hr;
    }
    std::vector<std::string> ids;
    int rc;
    {
        CStatement message(*statements_,
                           "INSERT INTO messages (group_id, service_provider_id,"
                           " end_user_id, custom_message_id, message_type,"
                           " message_sub_type, priority, message_class, store_level,"
                           " callback_number, subject, content, callback_url, attachments,"
                           " reserve_type, reserve_time, reserve_dtime, submit_time,"
                           " file_size, page_count, duration) VALUES ('', ?, ?, '', 1, 1,"
                           " 2, 1, 1, '', '', ?, '', '', ?, ?, '', ?, 0, 0, 0)");
        rc = message.Bind(serviceProviderId)
                 .Bind(endUserId)
                 .Bind(content)
                 .Bind(static_cast<std::int64_t>(reserveTime.empty() ? 0 : 2))
                 .Bind(reserveTime)
                 .Bind(submitTime)
                 .Step();
    }
    const std::int64_t messageId = sqlite3_last_insert_rowid(db_);
    if (rc == SQLITE_DONE) {
        const std::string group = "TG" + std::to_string(messageId);
        CStatement setGroup(*statements_, "UPDATE messages SET group_id = ? WHERE message_id = ?");
        rc = setGroup.Bind(group).Bind(messageId).Step();
    }
    for (std::size_t i = 0; rc == SQLITE_DONE && i < receivers.size(); ++i) {
        std::string jobId = "T" + std::to_string(messageId) + "-" + std::to_string(i + 1);
        CStatement job(*statements_, "INSERT INTO jobs (job_id, message_id, sequence_number,"
                                     " receive_number) VALUES (?,?,?,?)");
        rc = job.Bind(jobId)
                 .Bind(messageId)
                 .Bind(static_cast<std::int64_t>(i + 1))
                 .Bind(receivers[i])
                 .Step();
        ids.push_back(std::move(jobId));
    }
    if (rc == SQLITE_DONE && !reserveTime.empty()) {
        CStatement reserved(*statements_, "INSERT INTO reserved_messages (message_id, reserve_time)"
                                          " VALUES (?,?)");
        rc = reserved.Bind(messageId).Bind(reserveTime).Step();
    }
    hr = EndTransaction(rc);
    if (FAILED(hr)) {
        return hr;
    }
    if (jobIds != nullptr) {
        *jobIds = std::move(ids);
    }
    return S_OK;
}

// --- end reports, arrivals and queries

} // namespace OrvServer
