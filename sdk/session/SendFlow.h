// The parts of message sending that need no connection: record validation, receiver
// splitting, the acknowledgement's item text, and the table of sends waiting for their
// acknowledgement. CMASClient::Send (SendFlow.cpp) puts them together.
//
// A pending send is matched to its acknowledgements by CustomMessageID text (absent = ""),
// so two sends that share an ID must never be pending at once: the second would swallow the
// first one's acknowledgement. The table enforces it: registration fails while any of the
// keys is held by another send, and the sender waits until that send is done.
//
// One send may carry several IDs; the server answers once per distinct ID. A send is done
// when every one of its IDs has been acknowledged (or the connection is lost): completing it
// on the first answer would leave the others to be matched to a later send with that ID.
#pragma once

#include "ORVMSG_VAVU.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Session {

// Rewrites an out-of-range MessageType or MessageSubType to 1 in `message`, then answers
// whether it can be sent: ORV_OK, or ORV_ERR_BAD_MESSAGE for a record without receivers or
// without both content and files.
int ValidateMessageRecord(ORV_MESSAGE& message);

// The receiver numbers of a "|"-joined list, in order; empty pieces are skipped, so "a||b"
// and "a|b|" give two.
std::vector<std::string> SplitReceivers(std::string_view list);

// The FileCount paths laid end to end in `paths`, NUL after each. Stops early (and returns
// fewer) rather than read past a list that ends with two NULs.
std::vector<std::string> SplitFilePaths(const char* paths, int fileCount);

// The per-receiver job ids of one acknowledgement joined by "|", in ascending sequence
// number whatever the first number is (servers count from 0 or from 1); empty ids are
// skipped without leaving an empty piece.
template <class Map> std::string JoinItems(const Map& items);

// Copies `text` into a caller's buffer of `size` bytes, cut to size - 1 and terminated.
// Nothing is written when size is 0 or buffer null. Returns the bytes copied.
std::size_t CopyCut(char* buffer, std::size_t size, std::string_view text);

// What a pending send learns from its acknowledgements.
struct SendOutcome {
    std::int32_t result = ORV_ERR_TIMEOUT; // stays 16 when the connection is lost first
    std::int32_t count = 0;                // summed over the acknowledgements
    std::string groupId;                   // the first non-empty one
    std::string items;                     // joined item texts, in acknowledgement order
    unsigned acknowledged = 0;
};

// One send between registration and completion. Guarded by the table's lock.
struct PendingSend {
    bool asynchronous = false;
    int receiverTotal = 0;
    // Distinct CustomMessageIDs of the send, with the acknowledgements seen for each.
    std::map<std::string, unsigned> ids;
    std::set<std::string> awaited; // ids not acknowledged yet
    SendOutcome outcome;
    bool completed = false;
};

// The pending sends of one client, by CustomMessageID. Not locked itself: the client holds
// its pending-send lock around every call.
class CPendingSendTable {
public:
    // Registers every id of `send` for it, or none: false when one is held by another send.
    bool TryRegister(const std::shared_ptr<PendingSend>& send);
    // The send waiting for `id`, or null.
    std::shared_ptr<PendingSend> Find(const std::string& id) const;
    // Records an acknowledgement for `id` of `send` and releases that key. True when it was
    // the last id the send waited for: the send is then completed.
    bool Acknowledge(const std::shared_ptr<PendingSend>& send, const std::string& id);
    // Removes every key still held by `send` and marks it completed.
    void Complete(const std::shared_ptr<PendingSend>& send);
    // Completes every pending send and hands them back, each once.
    std::vector<std::shared_ptr<PendingSend>> CompleteAll();
    std::size_t Size() const { return byId_.size(); }

private:
    std::map<std::string, std::shared_ptr<PendingSend>> byId_;
};

template <class Map> std::string JoinItems(const Map& items)
{
    // std::map iterates in ascending key order.
    std::string joined;
    for (const auto& [seq, text] : items) {
        if (text.empty())
            continue;
        if (!joined.empty())
            joined += '|';
        joined += text;
    }
    return joined;
}

} // namespace Session
