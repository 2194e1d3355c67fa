// The accounts and what the store keeps per user: the accounts table (with the report setting
// in its send_report column) and arrival_settings.
#include "server/store/ServerStore.h"
#include "server/store/Statement.h"

#include <sqlite3.h>

#include <mutex>

namespace OrvServer {

namespace {

// Column positions 0 to 4 follow the select list shared by FindAccount and ListAccounts, so the
// three must change together.
Account AccountFromRow(const CStatement& row)
{
    Account account;
    account.serviceProviderId = row.Text(0);
    account.endUserId = row.Text(1);
    account.authTicket = row.Text(2);
    // auth_key is read through the 64-bit Int and narrowed back to the 32-bit field PutAccount
    // widened it from.
    account.authKey = static_cast<std::int32_t>(row.Int(3));
    account.keyText = row.Text(4);
    return account;
}

} // namespace

// Upserts on the (service_provider_id, end_user_id) pair. A second put for the same pair replaces
// the ticket, key and key text, but never touches send_report, since that column is not in the
// update set.
HRESULT CServerStore::PutAccount(const Account& account)
{
    // The lock is declared before the statement, so the statement is destroyed while the lock is
    // still held and no other thread reaches statements_ in between.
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
    // SQLITE_DONE is the only success for a single INSERT. Any other code, including SQLITE_ROW,
    // goes to Failure.
    return rc == SQLITE_DONE ? S_OK : Failure(rc);
}

// Returns S_OK with the row, S_FALSE when the pair has no account (leaving *account untouched), or
// E_POINTER on a null output.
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
    // The ON CONFLICT target in PutAccount needs that pair to be unique, so one step reads the
    // only possible row.
    if (rc == SQLITE_ROW) {
        *account = AccountFromRow(find);
        return S_OK;
    }
    return rc == SQLITE_DONE ? S_FALSE : Failure(rc);
}

// Rows come in a stable order, by provider and then by user, so repeated listings line up.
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

// Only updates, so it never creates an account. sqlite3_changes reports the rows changed by the
// last statement on db_. That count is only meaningful because the lock keeps any other statement
// from running between the step and the read.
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
    // An unknown pair changes 0 rows and yields S_FALSE. An existing one changes exactly 1 and
    // yields S_OK.
    return sqlite3_changes(db_) == 1 ? S_OK : S_FALSE;
}

// S_OK fills *sendReport, S_FALSE means no such account and leaves it untouched, and errors go
// through Failure.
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

// Keeps one setting per (provider, user, messageType). Putting again replaces content, ums and
// attachment in place.
HRESULT CServerStore::PutArrivalSetting(const ArrivalSetting& setting)
{
    std::lock_guard<std::mutex> lock(mutex_);
    CStatement put(*statements_, "INSERT INTO arrival_settings (service_provider_id, end_user_id,"
                                 " message_type, content, ums, attachment) VALUES (?,?,?,?,?,?)"
                                 " ON CONFLICT (service_provider_id, end_user_id, message_type)"
                                 " DO UPDATE SET content = excluded.content, ums = excluded.ums,"
                                 " attachment = excluded.attachment");
    // The chained Bind calls follow the placeholder order of the column list above.
    const int rc = put.Bind(setting.serviceProviderId)
                       .Bind(setting.endUserId)
                       .Bind(setting.messageType)
                       .Bind(setting.content)
                       .Bind(setting.ums)
                       .Bind(setting.attachment)
                       .Step();
    return rc == SQLITE_DONE ? S_OK : Failure(rc);
}

// Looks up one setting by its three key parts, with the same S_OK / S_FALSE / Failure contract as
// FindAccount.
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
    // Only the three value columns are selected. The key fields are copied from the arguments,
    // which equal the row's by the WHERE clause.
    if (rc == SQLITE_ROW) {
        *setting = ArrivalSetting{serviceProviderId, endUserId,    messageType,
                                  find.Text(0),      find.Text(1), find.Text(2)};
        return S_OK;
    }
    return rc == SQLITE_DONE ? S_FALSE : Failure(rc);
}

} // namespace OrvServer
