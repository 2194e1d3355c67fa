// The store's statements: a cache of prepared statements per connection, the statement object
// the store's queries use and the walk over a query's rows. Private to server/store.
#pragma once

#include "platform/fault/FaultPoint.h"

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace OrvServer {

// Prepared statements kept for the life of the connection, one per SQL text: parsing a
// statement cost more than running the few inserts of a send. A statement is taken out while
// it is in use and goes back reset with its bindings cleared, so an open read never outlives
// its CStatement and the same text may be open twice (the second one prepared afresh).
class CStatementCache {
public:
    explicit CStatementCache(sqlite3* db) : db_(db) {}
    ~CStatementCache()
    {
        for (auto& [sql, stmt] : idle_) {
            sqlite3_finalize(stmt);
        }
    }
    CStatementCache(const CStatementCache&) = delete;
    CStatementCache& operator=(const CStatementCache&) = delete;

    int Take(const char* sql, sqlite3_stmt** stmt)
    {
        auto it = idle_.find(std::string_view(sql));
        if (it != idle_.end() && it->second != nullptr) {
            *stmt = std::exchange(it->second, nullptr);
            return SQLITE_OK;
        }
        return sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr);
    }

    // Keyed by the statement's own copy of its text: the caller's may have been a temporary.
    void Give(sqlite3_stmt* stmt)
    {
        if (stmt == nullptr) {
            return;
        }
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        const char* sql = sqlite3_sql(stmt);
        auto it = idle_.find(std::string_view(sql));
        if (it != idle_.end() && it->second == nullptr) {
            it->second = stmt;
        } else if (it == idle_.end() && idle_.size() < kMaxKept) {
            idle_.emplace(sql, stmt);
        } else {
            sqlite3_finalize(stmt); // a second copy in use at once, or texts past the bound
        }
    }

private:
    // Queries built with varying text (a LIMIT written in) must not grow the cache forever.
    static constexpr std::size_t kMaxKept = 64;

    sqlite3* db_;
    std::map<std::string, sqlite3_stmt*, std::less<>> idle_;
};

// One statement from the connection's cache, given back on every path.
class CStatement {
public:
    CStatement(CStatementCache& cache, const char* sql) : cache_(cache)
    {
        rc_ = cache_.Take(sql, &stmt_);
    }
    ~CStatement() { cache_.Give(stmt_); }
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
    // Binds parameter `index` (1-based), for SQL that names one parameter in several places.
    CStatement& BindAt(int index, const std::string& text)
    {
        if (rc_ == SQLITE_OK) {
            rc_ = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                    SQLITE_TRANSIENT);
        }
        return *this;
    }
    CStatement& BindAt(int index, std::int64_t value)
    {
        if (rc_ == SQLITE_OK) {
            rc_ = sqlite3_bind_int64(stmt_, index, value);
        }
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE, or the failure of preparing, binding or stepping.
    int Step()
    {
        if (rc_ != SQLITE_OK)
            return rc_;
        return Platform::Fault::FailHere(Platform::Fault::Kind::Sql) ? SQLITE_IOERR
                                                                     : sqlite3_step(stmt_);
    }

    std::string Text(int column) const
    {
        const auto* text = sqlite3_column_text(stmt_, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                    : std::string();
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    CStatementCache& cache_;
    sqlite3_stmt* stmt_ = nullptr;
    int rc_;
    int index_ = 0;
};

// Steps `list` to its end, turning each row into an element of *out with `fromRow`. *out is
// replaced only when every row was read. SQLITE_DONE, or the failure that ended the walk.
template <class FromRow, class T>
int CollectRows(CStatement& list, FromRow fromRow, std::vector<T>* out)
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

} // namespace OrvServer
