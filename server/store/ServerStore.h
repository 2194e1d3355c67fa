// The server's memory: accounts, and the tables the messaging flows write (sent messages, their
// per-receiver jobs, delivery reports, reserved messages, arrival settings). SQLite, behind
// this folder: this class is its one face, its members are defined one file per group of
// tables (AccountQueries, JobQueries, ReportQueries, InboxQueries; the schema and its
// migration in StoreSchema.cpp). ":memory:" for tests, a file for a server whose history must
// survive a restart.
//
// One connection, used under this object's own lock, so any server thread may call any member.
// Every member returns an HRESULT: S_OK, S_FALSE where noted, E_OUTOFMEMORY, HR_STORE_BUSY when
// another process holds the file locked past the busy time-out, HR_STORE_OPEN for a file that
// cannot be opened or is not a database, E_FAIL for any other SQLite failure (LastError tells).
#pragma once

#include "platform/comlite/Win32Errors.h"
#include "server/ServerTypes.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace OrvServer {

class CStatementCache;

constexpr HRESULT HR_STORE_OPEN = HRESULT_FROM_WIN32(ERROR_OPEN_FAILED);
constexpr HRESULT HR_STORE_BUSY = HRESULT_FROM_WIN32(ERROR_BUSY);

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

    // --- accounts and their settings (AccountQueries.cpp)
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

    // The user's arrival setting for one message type, replaced whole; values deciphered.
    struct ArrivalSetting {
        std::string serviceProviderId, endUserId;
        std::int64_t messageType = 0;
        std::string content, ums, attachment;
    };
    HRESULT PutArrivalSetting(const ArrivalSetting& setting);
    // S_OK with *setting filled, or S_FALSE (untouched) when there is none.
    HRESULT FindArrivalSetting(const std::string& serviceProviderId, const std::string& endUserId,
                               std::int64_t messageType, ArrivalSetting* setting);
    // --- end accounts and their settings

    // --- sent messages and their jobs (JobQueries.cpp; sending: SendHandlers.cpp, the
    // queries: QueryHandlers.cpp, pending jobs and reservations: ReportDesk.cpp)
    // One message of a req_send_message as the server keeps it: fields deciphered.
    struct SentMessage {
        std::string groupId, serviceProviderId, endUserId, customMessageId;
        std::int64_t messageType = 0, messageSubType = 0, priority = 0, messageClass = 0,
                     storeLevel = 0, reserveType = 0, fileSize = 0, pageCount = 0, duration = 0;
        std::string callbackNumber, subject, content, callbackUrl, attachments;
        std::string reserveTime, reserveDTime, submitTime;
        std::vector<std::string> receivers;
    };
    // Stores the message, one job per receiver with sequence numbers counting from
    // `firstSequence`, and a reserved_messages row when reserveType is 2, all or nothing.
    // On success *jobIds holds the job id of each receiver, in receiver order.
    HRESULT StoreSentMessage(const SentMessage& message, std::int64_t firstSequence,
                             std::vector<std::string>* jobIds);
    // Rows of `table` ("messages", "jobs", "reserved_messages"); E_INVALIDARG for others.
    HRESULT CountRows(const std::string& table, std::int64_t* count);
    // The largest N of the stored sends' group ids "G<session>-<N>" (0 for none), so that a
    // server reopening a kept store numbers its sends past every group id already in it.
    HRESULT HighestGroupNumber(std::int64_t* number);

    // One job (one receiver of one sent message) with its message's fields, deciphered.
    struct JobRecord {
        std::string jobId, groupId, serviceProviderId, endUserId, customMessageId;
        std::int64_t sequenceNumber = 0, messageType = 0, messageSubType = 0, priority = 0,
                     messageClass = 0, status = 0, result = 0, finishPage = 0, duration = 0;
        std::string callbackNumber, receiveNumber, subject, content, callbackUrl;
        std::string submitTime, reserveTime, reserveDTime, successTime, replyInfo;
        std::string attachments;
    };
    // Which jobs a history or reservation query lists. Empty times and a type of 0 do not
    // filter. A job is "held" while its message has a reservation row that is not released
    // and names a time; history lists the jobs that are not held, reservation the held ones.
    struct JobFilter {
        std::string serviceProviderId, endUserId;
        std::string startSubmitTime, endSubmitTime; // inclusive, 14-digit texts
        std::int64_t messageType = 0, messageSubType = 0;
        bool held = false;
        std::size_t newest = 0; // when not 0: only the newest this many jobs
    };
    // In submit order, then sequence order.
    HRESULT ListJobs(const JobFilter& filter, std::vector<JobRecord>* jobs);
    // Deletes the user's job (its reports go with it, and the message with its last job).
    // S_OK, or S_FALSE when the user has no job of that id.
    HRESULT DeleteJob(const std::string& serviceProviderId, const std::string& endUserId,
                      const std::string& jobId);
    // Marks reservations whose time has come (reserve_time <= now) released; *released
    // (optional) counts them.
    HRESULT ReleaseDueReservations(const std::string& now, std::int64_t* released);
    // Jobs not yet reported (status 0) and not held, oldest first, at most `limit`.
    HRESULT PendingJobs(std::int64_t limit, std::vector<JobRecord>* jobs);
    // --- end sent messages and their jobs

    // --- reports (ReportQueries.cpp; ReportDesk.cpp, ReportHandlers.cpp)
    // Records the delivery outcome of a job and the report that told it: status 2, result,
    // success time; one row in reports.
    HRESULT RecordReport(const std::string& jobId, std::int32_t result, const std::string& time);
    // The client's res_report: marks the job's latest report acknowledged with `ackResult`.
    // S_FALSE when the job has no report.
    HRESULT AcknowledgeReport(const std::string& jobId, std::int32_t ackResult);
    // Reports of a job: (result, acknowledged, ack_result), oldest first.
    struct ReportRow {
        std::int32_t result = 0;
        bool acknowledged = false;
        std::int32_t ackResult = 0;
    };
    HRESULT ListReports(const std::string& jobId, std::vector<ReportRow>* reports);
    // --- end reports

    // --- inbox (InboxQueries.cpp): read-only views for the HTTP inbox page
    // Which sends the inbox lists. Empty texts and a type of 0 do not filter. `status` is one
    // of "pending" (not yet reported, not held), "delivered" (Result 0), "failed" (another
    // Result) or "reserved" (held by a reservation); a send matches when any job does.
    // `search` matches a receiver or the text (subject, content) in part, a JobID,
    // CustomMessageID or GroupID whole.
    struct InboxFilter {
        std::string serviceProviderId, endUserId;
        std::int64_t messageType = 0;
        std::string status;
        std::string search;
        std::size_t limit = 50;
        std::size_t offset = 0;
    };
    struct InboxReport {
        std::int32_t result = 0;
        std::string time;
        bool acknowledged = false;
        std::int32_t ackResult = 0;
    };
    struct InboxJob {
        std::string jobId, receiveNumber, successTime;
        std::int64_t sequenceNumber = 0, status = 0, result = 0;
        std::vector<InboxReport> reports; // oldest first
    };
    struct InboxMessage {
        std::int64_t messageId = 0;
        std::string serviceProviderId, endUserId, customMessageId;
        std::int64_t messageType = 0, messageSubType = 0;
        std::string callbackNumber, subject, content, attachments, reserveTime, submitTime;
        bool held = false;
        std::vector<InboxJob> jobs; // in sequence order
    };
    // One send: the messages of one req_send_message, which share their GroupID.
    struct InboxSend {
        std::string groupId;
        std::vector<InboxMessage> messages; // in the order they were stored
    };
    // Sends newest first, `limit` (at most 500) from `offset`; *total counts every match.
    HRESULT ListInbox(const InboxFilter& filter, std::vector<InboxSend>* sends,
                      std::int64_t* total);
    // Whether some stored message names `path` among its attachments: the inbox serves
    // stored files only to that extent.
    HRESULT AttachmentNamed(const std::string& path, bool* named);
    // --- end inbox

    // The seam for rows that no member writes, such as the tests' sent history
    // (tests/support/store/): runs `write` with the store's statements (Statement.h) and its
    // connection under the store's lock, inside one transaction (BEGIN IMMEDIATE) that commits
    // when `write` answers SQLITE_DONE and rolls back otherwise. `write` neither ends the
    // transaction nor keeps either. S_OK, or the failure as the members report theirs.
    HRESULT Transact(const std::function<int(CStatementCache& statements, sqlite3* db)>& write);

    // Names of the tables, sorted (tests check the schema is in place).
    HRESULT TableNames(std::vector<std::string>* names);

    // The text of the last SQLite failure on this connection.
    std::string LastError() const;

private:
    explicit CServerStore(sqlite3* db);
    HRESULT Migrate();
    HRESULT AddIndexes(); // under mutex_
    HRESULT Exec(const char* sql);
    HRESULT Failure(int code);
    HRESULT EndTransaction(int rc);

    // State below is protected by mutex_.
    mutable std::mutex mutex_;
    sqlite3* db_;
    std::unique_ptr<CStatementCache> statements_; // null only when Open ran out of memory
    std::string lastError_;
};

} // namespace OrvServer
