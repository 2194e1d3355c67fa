/*
 * Writes one sent message and its jobs straight into the store inside a single Transact call. The
 * lambda inserts the message, sets its group ID from the new row ID, inserts one job per receiver
 * and, for a reserved send, a reservation row. Each step runs only while the previous one gave
 * SQLITE_DONE, and the lambda returns the last result code. The overload taking the server
 * supplies the current protocol time as the submit time.
 */
#include "tests/support/store/SentHistory.h"

#include "sdk/protocol/MASRecords.h"
#include "server/MessageServer.h"
#include "server/store/ServerStore.h"
#include "server/store/Statement.h"

#include <sqlite3.h>

#include <cstdint>
#include <utility>

namespace orvtest {

HRESULT AddSentJobs(OrvServer::CServerStore& store, const std::string& serviceProviderId,
                    const std::string& endUserId, const std::vector<std::string>& receivers,
                    const std::string& content, const std::string& submitTime,
                    const std::string& reserveTime, std::vector<std::string>* jobIds)
{
    // Collected locally and handed to *jobIds only when hr succeeded.
    std::vector<std::string> ids;
    const HRESULT hr = store.Transact([&](OrvServer::CStatementCache& statements, sqlite3* db) {
        using OrvServer::CStatement;
        int rc;
        {
            // The message is first stored with an empty group_id, because the ID it is built from
            // exists only after this insert.
            CStatement message(statements,
                               "INSERT INTO messages (group_id, service_provider_id,"
                               " end_user_id, custom_message_id, message_type,"
                               " message_sub_type, priority, message_class, store_level,"
                               " callback_number, subject, content, callback_url, attachments,"
                               " reserve_type, reserve_time, reserve_dtime, submit_time,"
                               " file_size, page_count, duration) VALUES ('', ?, ?, '', 1, 1,"
                               " 2, 1, 1, '', '', ?, '', '', ?, ?, '', ?, 0, 0, 0)");
            // The binds follow the placeholders: provider, end user, content, reserve_type (0 when
            // unreserved, 2 when reserved), reserve_time, submit_time.
            rc = message.Bind(serviceProviderId)
                     .Bind(endUserId)
                     .Bind(content)
                     .Bind(static_cast<std::int64_t>(reserveTime.empty() ? 0 : 2))
                     .Bind(reserveTime)
                     .Bind(submitTime)
                     .Step();
        }
        // Read even after a failed insert, but it is used only on the SQLITE_DONE paths below.
        const std::int64_t messageId = sqlite3_last_insert_rowid(db);
        if (rc == SQLITE_DONE) {
            CStatement setGroup(statements,
                                "UPDATE messages SET group_id = ? WHERE message_id = ?");
            // Message ID 42 gives the group "TG42".
            rc = setGroup.Bind("TG" + std::to_string(messageId)).Bind(messageId).Step();
        }
        for (std::size_t i = 0; rc == SQLITE_DONE && i < receivers.size(); ++i) {
            // Message 42's second receiver gets "T42-2" and sequence number 2.
            std::string jobId = "T" + std::to_string(messageId) + "-" + std::to_string(i + 1);
            CStatement job(statements, "INSERT INTO jobs (job_id, message_id, sequence_number,"
                                       " receive_number) VALUES (?,?,?,?)");
            rc = job.Bind(jobId)
                     .Bind(messageId)
                     .Bind(static_cast<std::int64_t>(i + 1))
                     .Bind(receivers[i])
                     .Step();
            ids.push_back(std::move(jobId));
        }
        // With no receivers the loop does nothing, and the message is stored without jobs.
        if (rc == SQLITE_DONE && !reserveTime.empty()) {
            CStatement reserved(statements, "INSERT INTO reserved_messages (message_id,"
                                            " reserve_time) VALUES (?,?)");
            rc = reserved.Bind(messageId).Bind(reserveTime).Step();
        }
        return rc;
    });
    if (SUCCEEDED(hr) && jobIds != nullptr) {
        *jobIds = std::move(ids);
    }
    return hr;
}

HRESULT AddSentJobs(const OrvServer::CMessageServer& server, const std::string& serviceProviderId,
                    const std::string& endUserId, const std::vector<std::string>& receivers,
                    const std::string& content, const std::string& reserveTime,
                    std::vector<std::string>* jobIds)
{
    // A null store gives E_UNEXPECTED.
    OrvServer::CServerStore* store = server.Store();
    return store != nullptr ? AddSentJobs(*store, serviceProviderId, endUserId, receivers, content,
                                          Protocol::CurrentProtocolTime(), reserveTime, jobIds)
                            : E_UNEXPECTED;
}

} // namespace orvtest
