// Sent history without a sending client: the rows a send leaves in the server's store, written
// directly, for the tests of history and reservation queries, reports and the inbox. The rows go
// in through CServerStore::Transact, under the store's lock, so a running server may be reading
// the store meanwhile.
#pragma once

#include "platform/comlite/hresult.h"

#include <string>
#include <vector>

namespace OrvServer {
class CMessageServer;
class CServerStore;
} // namespace OrvServer

namespace orvtest {

// Stores one sent message of the account, all or nothing: type 1, sub type 1, priority 2,
// GroupID "TG<message id>", and one job per receiver with JobID "T<message id>-<n>" and
// sequence number n counting from 1. A non-empty reserveTime (14 digits) holds it until then
// (a reserved_messages row). *jobIds (optional) gets the JobIDs in receiver order; it is left
// untouched on failure. S_OK, or the store's failure.
HRESULT AddSentJobs(OrvServer::CServerStore& store, const std::string& serviceProviderId,
                    const std::string& endUserId, const std::vector<std::string>& receivers,
                    const std::string& content, const std::string& submitTime,
                    const std::string& reserveTime, std::vector<std::string>* jobIds);

// The same in a server's store, submitted now. E_UNEXPECTED before the server's first Start.
HRESULT AddSentJobs(const OrvServer::CMessageServer& server, const std::string& serviceProviderId,
                    const std::string& endUserId, const std::vector<std::string>& receivers,
                    const std::string& content, const std::string& reserveTime,
                    std::vector<std::string>* jobIds);

} // namespace orvtest
