// The inbox page's read-only views of the store: sends grouped by GroupID, newest first, with
// their jobs and reports. Every query runs under the store's lock on its one connection.
#include "server/store/ServerStore.h"
#include "server/store/Statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace OrvServer {

namespace {

// Caps a page whatever filter.limit asks for: a limit of 1000 still yields at most 500 sends.
constexpr std::size_t kMostSends = 500;

// The filter as a WHERE clause over messages m; parameters ?1..?6 as BindFilter fills them.
constexpr const char* kMatch = R"sql(
    (?1 = '' OR m.service_provider_id = ?1) AND (?2 = '' OR m.end_user_id = ?2)
    AND (?3 = 0 OR m.message_type = ?3)
    AND (?4 = '' OR m.subject LIKE ?5 ESCAPE '\' OR m.content LIKE ?5 ESCAPE '\'
         OR m.custom_message_id = ?4 OR m.group_id = ?4
         OR EXISTS (SELECT 1 FROM jobs j WHERE j.message_id = m.message_id
                    AND (j.job_id = ?4 OR j.receive_number LIKE ?5 ESCAPE '\')))
    AND (?6 = '' OR (?6 = 'reserved') = EXISTS (
             SELECT 1 FROM reserved_messages r WHERE r.message_id = m.message_id
             AND r.released = 0 AND r.reserve_time <> ''))
    AND (?6 IN ('', 'reserved') OR EXISTS (SELECT 1 FROM jobs j WHERE j.message_id = m.message_id
         AND ((?6 = 'pending' AND j.status = 0) OR (?6 = 'delivered' AND j.status = 2 AND j.result = 0)
              OR (?6 = 'failed' AND j.status = 2 AND j.result <> 0))))
)sql";

// "%text%" with LIKE's own characters taken literally.
std::string Contains(const std::string& text)
{
    // Example: "50%_off" becomes "%50\%\_off%", so LIKE with ESCAPE '\' in kMatch matches the
    // literal text anywhere in the column.
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

// Numbered slots let kMatch use ?4 and ?5 several times. messageType 0 and the empty strings mean
// "any". ?4 is the raw search, for exact id matches, and ?5 is its contains-pattern. For ?6,
// 'reserved' keeps only held messages. Any other non-empty status needs an unheld message with a
// job in that state, so an unrecognised status such as "foo" matches no message at all.
void BindFilter(CStatement& query, const CServerStore::InboxFilter& filter)
{
    query.BindAt(1, filter.serviceProviderId)
        .BindAt(2, filter.endUserId)
        .BindAt(3, filter.messageType)
        .BindAt(4, filter.search)
        .BindAt(5, Contains(filter.search))
        .BindAt(6, filter.status);
}

} // namespace

// Three steps. First it counts the matching sends, so the total ignores paging. Then it walks
// messages to pick the page's group ids. Then it loads each picked send's messages, jobs and
// reports, one statement per level. The outputs are assigned only after every step succeeds, so on
// any failure *sends and *total are left as they were.
HRESULT CServerStore::ListInbox(const InboxFilter& filter, std::vector<InboxSend>* sends,
                                std::int64_t* total)
{
    if (sends == nullptr || total == nullptr)
        return E_POINTER;
    // Grouped first (the GroupID index gives the groups in order), then counted: a count of
    // distinct values would sort every matching GroupID instead.
    static const std::string countSql =
        std::string("SELECT COUNT(*) FROM (SELECT 1 FROM messages m WHERE ") + kMatch +
        " GROUP BY m.group_id)";
    // A send's place is its newest message's: walking the messages newest first meets each
    // send first at that message, so the sends come out in order as they are met, and a page
    // reads only the messages down to its last send instead of grouping and sorting them all.
    static const std::string walkSql = std::string("SELECT m.group_id FROM messages m WHERE ") +
                                       kMatch + " ORDER BY m.message_id DESC";

    std::lock_guard<std::mutex> lock(mutex_);
    // Holds the count until the end, so the total reported is the one taken under the same lock as
    // the page.
    std::int64_t count = 0;
    {
        CStatement query(*statements_, countSql.c_str());
        BindFilter(query, filter);
        const int rc = query.Step();
        if (rc != SQLITE_ROW)
            return Failure(rc);
        count = query.Int(0);
    }
    std::vector<InboxSend> found;
    // A limit of 0 skips the walk, so the call returns only the total with an empty page.
    const std::size_t limit = std::min(filter.limit, kMostSends);
    if (limit != 0) {
        CStatement query(*statements_, walkSql.c_str());
        BindFilter(query, filter);
        // Records every group met, including those passed over by the offset, so a later message
        // of an already-met send is never taken as a new send.
        std::unordered_set<std::string> met;
        int rc;
        while ((rc = query.Step()) == SQLITE_ROW) {
            std::string group = query.Text(0);
            // Example with offset 2 and limit 1, walking groups A, A, B, C: A gives size 1 and B
            // gives size 2, so both are skipped. C gives size 3 > 2 and is kept, and the walk
            // stops.
            if (met.insert(group).second && met.size() > filter.offset) {
                found.push_back(InboxSend{std::move(group), {}});
                // Stopping early leaves the statement's last code as SQLITE_ROW, which is why the
                // check below accepts ROW as well as DONE.
                if (found.size() == limit)
                    break;
            }
        }
        if (rc != SQLITE_DONE && rc != SQLITE_ROW)
            return Failure(rc);
    }
    // Sends come out newest first, but each send's messages are read oldest first by message_id.
    for (InboxSend& send : found) {
        CStatement messages(*statements_, R"sql(
            SELECT m.message_id, m.service_provider_id, m.end_user_id, m.custom_message_id,
                   m.message_type, m.message_sub_type, m.callback_number, m.subject, m.content,
                   m.attachments, m.reserve_time, m.submit_time,
                   EXISTS (SELECT 1 FROM reserved_messages r WHERE r.message_id = m.message_id
                           AND r.released = 0 AND r.reserve_time <> '')
            FROM messages m WHERE m.group_id = ?1 ORDER BY m.message_id)sql");
        messages.BindAt(1, send.groupId);
        int rc;
        while ((rc = messages.Step()) == SQLITE_ROW) {
            InboxMessage message;
            message.messageId = messages.Int(0);
            message.serviceProviderId = messages.Text(1);
            message.endUserId = messages.Text(2);
            message.customMessageId = messages.Text(3);
            message.messageType = messages.Int(4);
            message.messageSubType = messages.Int(5);
            message.callbackNumber = messages.Text(6);
            message.subject = messages.Text(7);
            message.content = messages.Text(8);
            message.attachments = messages.Text(9);
            message.reserveTime = messages.Text(10);
            message.submitTime = messages.Text(11);
            // Uses the same held test as the 'reserved' status in kMatch, so the flag agrees with
            // the filter.
            message.held = messages.Int(12) != 0;
            send.messages.push_back(std::move(message));
        }
        // Returns before the outputs are assigned, so a partly filled page is dropped.
        if (rc != SQLITE_DONE)
            return Failure(rc);
        // Issues one statement per message and another per job, so a page's cost grows with its
        // jobs and reports, and is bounded only through the send limit.
        for (InboxMessage& message : send.messages) {
            CStatement jobs(*statements_, R"sql(
                SELECT job_id, sequence_number, receive_number, status, result, success_time
                FROM jobs WHERE message_id = ?1 ORDER BY sequence_number)sql");
            jobs.BindAt(1, message.messageId);
            while ((rc = jobs.Step()) == SQLITE_ROW) {
                InboxJob job;
                job.jobId = jobs.Text(0);
                job.sequenceNumber = jobs.Int(1);
                job.receiveNumber = jobs.Text(2);
                job.status = jobs.Int(3);
                job.result = jobs.Int(4);
                job.successTime = jobs.Text(5);
                message.jobs.push_back(std::move(job));
            }
            if (rc != SQLITE_DONE)
                return Failure(rc);
            // Reports are listed in report_id order, the same order ListReports uses.
            for (InboxJob& job : message.jobs) {
                CStatement reports(*statements_, R"sql(
                    SELECT result, report_time, acknowledged, ack_result FROM reports
                    WHERE job_id = ?1 ORDER BY report_id)sql");
                reports.BindAt(1, job.jobId);
                while ((rc = reports.Step()) == SQLITE_ROW) {
                    job.reports.push_back(InboxReport{static_cast<std::int32_t>(reports.Int(0)),
                                                      reports.Text(1), reports.Int(2) != 0,
                                                      static_cast<std::int32_t>(reports.Int(3))});
                }
                if (rc != SQLITE_DONE)
                    return Failure(rc);
            }
        }
    }
    *sends = std::move(found);
    *total = count;
    return S_OK;
}

// The attachments column holds '|'-separated paths. Wrapping both the column and the path in '|'
// makes instr match whole entries only. For example, "a.pdf|b.pdf" becomes "|a.pdf|b.pdf|", which
// contains "|b.pdf|" but not "|b.pd|".
HRESULT CServerStore::AttachmentNamed(const std::string& path, bool* named)
{
    if (named == nullptr)
        return E_POINTER;
    *named = false;
    // An empty path or one containing '|' could not name a single whole entry, so the answer is
    // false without a query.
    if (path.empty() || path.find('|') != std::string::npos)
        return S_OK;
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement query(*statements_, "SELECT 1 FROM messages WHERE instr('|' || attachments || '|', "
                                   "'|' || ?1 || '|') > 0 LIMIT 1");
    query.BindAt(1, path);
    const int rc = query.Step();
    if (rc == SQLITE_ROW) {
        *named = true;
        return S_OK;
    }
    // No matching row is not an error: *named stays false and the call succeeds.
    return rc == SQLITE_DONE ? S_OK : Failure(rc);
}

} // namespace OrvServer
