#include "tests/support/store/SentHistory.h"

#include "sdk/protocol/MASRecords.h"
#include "server/MessageServer.h"
#include "server/store/ServerStore.h"

#include <sqlite3.h>

#include <cstdint>
#include <utility>
#include <variant>

namespace orvtest {

namespace {

using Value = std::variant<std::int64_t, std::string>;

// Prepares `sql`, binds `values` from parameter 1 and steps once: SQLITE_DONE, or the failure
// of preparing, binding or stepping. The statement is finalized on every path.
int StepOnce(sqlite3* db, const char* sql, const std::vector<Value>& values)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    for (std::size_t i = 0; rc == SQLITE_OK && i < values.size(); ++i) {
        const int index = static_cast<int>(i + 1);
        if (const auto* number = std::get_if<std::int64_t>(&values[i])) {
            rc = sqlite3_bind_int64(stmt, index, *number);
        } else {
            const std::string& text = std::get<std::string>(values[i]);
            rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT);
        }
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
    return rc;
}

} // namespace

HRESULT AddSentJobs(OrvServer::CServerStore& store, const std::string& serviceProviderId,
                    const std::string& endUserId, const std::vector<std::string>& receivers,
                    const std::string& content, const std::string& submitTime,
                    const std::string& reserveTime, std::vector<std::string>* jobIds)
{
    std::vector<std::string> ids;
    const HRESULT hr = store.Transact([&](sqlite3* db) {
        const std::int64_t reserveType = reserveTime.empty() ? 0 : 2;
        int rc =
            StepOnce(db,
                     "INSERT INTO messages (group_id, service_provider_id,"
                     " end_user_id, custom_message_id, message_type,"
                     " message_sub_type, priority, message_class, store_level,"
                     " callback_number, subject, content, callback_url, attachments,"
                     " reserve_type, reserve_time, reserve_dtime, submit_time,"
                     " file_size, page_count, duration) VALUES ('', ?, ?, '', 1, 1,"
                     " 2, 1, 1, '', '', ?, '', '', ?, ?, '', ?, 0, 0, 0)",
                     {serviceProviderId, endUserId, content, reserveType, reserveTime, submitTime});
        const std::int64_t messageId = sqlite3_last_insert_rowid(db);
        if (rc == SQLITE_DONE) {
            rc = StepOnce(db, "UPDATE messages SET group_id = ? WHERE message_id = ?",
                          {"TG" + std::to_string(messageId), messageId});
        }
        for (std::size_t i = 0; rc == SQLITE_DONE && i < receivers.size(); ++i) {
            std::string jobId = "T" + std::to_string(messageId) + "-" + std::to_string(i + 1);
            rc = StepOnce(db,
                          "INSERT INTO jobs (job_id, message_id, sequence_number,"
                          " receive_number) VALUES (?,?,?,?)",
                          {jobId, messageId, static_cast<std::int64_t>(i + 1), receivers[i]});
            ids.push_back(std::move(jobId));
        }
        if (rc == SQLITE_DONE && !reserveTime.empty()) {
            rc = StepOnce(db,
                          "INSERT INTO reserved_messages (message_id, reserve_time) VALUES (?,?)",
                          {messageId, reserveTime});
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
    OrvServer::CServerStore* store = server.Store();
    return store != nullptr ? AddSentJobs(*store, serviceProviderId, endUserId, receivers, content,
                                          Protocol::CurrentProtocolTime(), reserveTime, jobIds)
                            : E_UNEXPECTED;
}

} // namespace orvtest
