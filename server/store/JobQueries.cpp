// Sent messages and their jobs: the messages, jobs and reserved_messages tables. A send is
// stored here; the history and reservation queries, the report desk's pending jobs and the
// release of due reservations read them.
#include "server/store/ServerStore.h"
#include "server/store/Statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

namespace OrvServer {

namespace {

// Serves both as the single-row statement and as the head that InsertJobsText extends.
constexpr const char* kInsertJob =
    "INSERT INTO jobs (job_id, message_id, sequence_number, receive_number) VALUES (?,?,?,?)";

// A send to many receivers stores its jobs this many rows a statement: stepping one statement
// per job cost more than the rows themselves.
constexpr std::size_t kJobsPerInsert = 64;

// Built once through a static local, whose initialisation C++ makes thread-safe. The result has 64
// rows of four placeholders, 256 in all.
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

// Positions 0 to 24 follow kJobColumns exactly. ListJobs and PendingJobs both select that list, so
// an added column must go at the same index in both places.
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

// Stores the message row, one job row per receiver and, for reserveType 2, a reservation row, all
// inside one IMMEDIATE transaction. Job sequence numbers run from firstSequence upward. *jobIds is
// written only when the transaction ends successfully.
HRESULT CServerStore::StoreSentMessage(const SentMessage& message, std::int64_t firstSequence,
                                       std::vector<std::string>* jobIds)
{
    if (jobIds == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // IMMEDIATE takes the write lock at the start, so the row id read below belongs to this
    // insert.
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
    // If the insert failed, this value goes unused: the job and reservation steps below are
    // skipped because rc is not SQLITE_DONE.
    const std::int64_t messageId = sqlite3_last_insert_rowid(db_);
    // Job ids are unique across the store: the message row id names the message.
    const std::size_t count = message.receivers.size();
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Message id 42 with three receivers gives J42-1, J42-2 and J42-3.
        ids.push_back("J" + std::to_string(messageId) + "-" + std::to_string(i + 1));
    }
    // Only two statement texts are ever used. Example with 130 receivers: 64 rows, then 64 rows,
    // then the last 2 one row at a time, for four statements. The loop stops at the first step
    // that is not DONE.
    for (std::size_t first = 0; rc == SQLITE_DONE && first < count;) {
        const std::size_t rows = count - first >= kJobsPerInsert ? kJobsPerInsert : 1;
        CStatement job(*statements_, rows == 1 ? kInsertJob : InsertJobsText());
        for (std::size_t i = first; i < first + rows; ++i) {
            // Each row's four values are bound in the column order of kInsertJob, continuing
            // through the placeholders.
            job.Bind(ids[i])
                .Bind(messageId)
                .Bind(firstSequence + static_cast<std::int64_t>(i))
                .Bind(message.receivers[i]);
        }
        rc = job.Step();
        first += rows;
    }
    // A reservation row is written only for reserveType 2. kHeld treats it as holding the message
    // only while its reserve_time is non-empty.
    if (rc == SQLITE_DONE && message.reserveType == 2) {
        CStatement reserved(
            *statements_, "INSERT INTO reserved_messages (message_id, reserve_time) VALUES (?,?)");
        rc = reserved.Bind(messageId).Bind(message.reserveTime).Step();
    }
    // rc is either the first failing step's code or SQLITE_DONE, and that is what EndTransaction
    // receives.
    hr = EndTransaction(rc);
    if (FAILED(hr)) {
        return hr;
    }
    *jobIds = std::move(ids);
    return S_OK;
}

// A table name cannot be a bound parameter. Only these three names are let through before being
// pasted into the SQL.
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

// Takes the text after the first '-' of group ids shaped like G*-* and returns the largest as an
// integer. For example, "G7-123" yields 123. With no such ids, coalesce gives 0.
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

// Each optional filter is bound twice, once for the "empty or 0 means any" test and once for the
// comparison. filter.held picks held jobs or unheld jobs; there is no "both".
HRESULT CServerStore::ListJobs(const JobFilter& filter, std::vector<JobRecord>* jobs)
{
    if (jobs == nullptr) {
        return E_POINTER;
    }
    // newest is pasted in through to_string as a number, not bound. The limit's placement needs
    // the descending order.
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
    // These ten values fill the placeholders in the order they appear in the WHERE clause.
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
    // The newest N are taken by sorting descending, then reversed, so the output is always
    // ascending. For example, newest 3 of 10 jobs returns jobs 8, 9 and 10 in that order.
    if (filter.newest > 0) {
        std::reverse(jobs->begin(), jobs->end());
    }
    return rc == SQLITE_DONE ? S_OK : Failure(rc);
}

// Deletes a job only when it belongs to the given provider and user. Returns S_FALSE when no such
// job is found.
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
    // The job is deleted only when the ownership lookup found it. Otherwise rc is SQLITE_DONE and
    // messageId stays 0.
    if (rc == SQLITE_ROW) {
        CStatement remove(*statements_, "DELETE FROM jobs WHERE job_id = ?");
        rc = remove.Bind(jobId).Step();
    }
    // Runs only after a job row was found and removed. The NOT EXISTS clause keeps the message
    // while any other job still points at it.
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
    // SQLite row ids start at 1, so a messageId of 0 means the job was not found.
    return messageId != 0 ? S_OK : S_FALSE;
}

// reserve_time and now are compared as text, so now must share reserve_time's fixed-width form for
// the order to hold. released is optional and filled from sqlite3_changes under the lock.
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

// Picks undelivered (status 0), unheld jobs, oldest message first and then by sequence. A negative
// limit means no limit in SQLite.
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

} // namespace OrvServer
