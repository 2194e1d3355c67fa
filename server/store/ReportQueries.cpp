// Delivery reports: the reports table, one row per report a job received, and the client's
// acknowledgement of the latest.
#include "server/store/ServerStore.h"
#include "server/store/Statement.h"

#include <sqlite3.h>

#include <mutex>

namespace OrvServer {

// Marks the job delivered (status 2) with its result and time, then appends a report row, both in
// one transaction. The report is inserted only when the update's step returned SQLITE_DONE.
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

// Acknowledges only the newest report of the job, the one with the largest report_id. A job with
// no reports makes the subquery NULL, matches nothing, and yields S_FALSE.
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

// Reports are listed in report_id order, so the last entry is the one AcknowledgeReport marks.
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

} // namespace OrvServer
