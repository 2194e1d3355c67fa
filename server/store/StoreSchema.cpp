// The store's schema: the tables of version 1 as one script, the indexes every store of that
// version gets when it opens, and the migration that brings a database to kSchemaVersion.
#include "server/store/ServerStore.h"
#include "server/store/Statement.h"

#include <sqlite3.h>

#include <mutex>
#include <string>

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

} // namespace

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

} // namespace OrvServer
