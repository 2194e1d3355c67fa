// The query flow: the history and reservation queries with their result store, and the
// user's arrival settings. Owned by the session; its own lock guards the result store.
#pragma once

#include "ORVMSG_VAVU.h"
#include "sdk/session/SessionFace.h"

#include <memory>
#include <mutex>
#include <vector>

namespace Session {

class CQueryFlow {
public:
    explicit CQueryFlow(CSessionFace session) : session_(session) {}
    CQueryFlow(const CQueryFlow&) = delete;
    CQueryFlow& operator=(const CQueryFlow&) = delete;

    // Which of the two queries: the history of sent messages or the reserved ones.
    enum class Kind { History, Reserved };
    // req_messagehitory / res_messagehitory. The previous result is freed first; on success
    // the records (owned by this flow, valid until the next query or Terminate) and their
    // number in *countOut (optional); null with *countOut 0 on any failure or non-zero Result.
    // For Reserved, ServiceType 1, ScheduleType 2 and Reserve 1 are sent whatever is passed.
    ORV_MESSAGE_HISTORY* QueryMessages(Kind kind, const char* startSubmitTime,
                                       const char* endSubmitTime, int messageType,
                                       int messageSubType, int serviceType, int* countOut);
    // req_modify_arrival_info / res_modify_arrival_info: 23 (type out of 1..4, or type 2
    // with neither file nor content), 31 (a field could not be enciphered), 14, 16 or the
    // server's Result.
    int ModifyArrivalInfo(int messageType, const char* filePath, const char* content,
                          const char* ums);

    // Frees the last result (Terminate).
    void FreeResults();

private:
    // The last query's result. The records point into `contents`.
    struct Store {
        std::vector<ORV_MESSAGE_HISTORY> records;
        std::vector<std::unique_ptr<char[]>> contents;
    };

    CSessionFace session_;
    std::mutex mutex_; // the query lock: the result store; nothing is called while it is held
    Store store_;
};

} // namespace Session
