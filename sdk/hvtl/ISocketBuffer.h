// What the TCP client moves: send buffers (one outgoing message each) and receive buffers
// (one incoming message each), and the cutting of a received chunk into messages.
//
// The cutting takes bytes and answers complete / need more / bad; it never touches a
// socket, so it is tested (and fuzzed) on its own.
#pragma once

#include "platform/comlite/hresult.h"
#include "sdk/hvtl/CLogger.h"
#include "sdk/hvtl/CObject.h"
#include "sdk/hvtl/TransportCodes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace HVTL {

// One outgoing message in the send queue. The queue copies the bytes out piece by piece
// into its staging buffer; the buffer keeps count of what it has handed out.
class ISocketSendBuffer : public IObject {
public:
    virtual std::uint64_t Size() const = 0;      // whole message, terminator included
    virtual std::uint64_t Remaining() const = 0; // not yet handed out
    // Copies min(room, Remaining()) bytes starting at Size() - Remaining(), lowers
    // Remaining() by that much and returns the count.
    virtual std::size_t CopyNext(void* destination, std::size_t room) = 0;
    virtual const std::uint8_t* Data() const = 0; // nullptr when empty
};

// One incoming message being collected.
class ISocketReceiveBuffer : public IObject {
public:
    // Takes bytes up to and including the first terminator (or all of them), stores the
    // count taken in *consumed. A failure means the message is invalid.
    virtual HRESULT Append(const std::uint8_t* bytes, std::size_t count, std::size_t* consumed) = 0;
    virtual bool IsComplete() const = 0;
};

// Cuts one received chunk into messages: completes the message in progress, appends every
// message the chunk completes to `completed` in order, and leaves the start of the next one
// in `inProgress`. A message may span any number of chunks. On a failed append the message
// in progress is dropped, the error is logged and returned; messages completed before it
// stay in `completed`.
//
// TReceiveBuffer provides: static HRESULT Create(CRefPtr<TReceiveBuffer>*).
template <class TReceiveBuffer>
HRESULT CutMessages(CRefPtr<TReceiveBuffer>& inProgress, const std::uint8_t* bytes,
                    std::size_t count, std::vector<CRefPtr<TReceiveBuffer>>& completed,
                    const CLogger* logger)
{
    while (count > 0) {
        if (!inProgress) {
            HRESULT hr = TReceiveBuffer::Create(&inProgress);
            if (FAILED(hr))
                return hr;
        }
        std::size_t consumed = 0;
        HRESULT hr = inProgress->Append(bytes, count, &consumed);
        if (FAILED(hr)) {
            LogError(logger, "OnReceive : Invalid message, size=%d, hr=0x%08X, %s",
                     static_cast<int>(count), static_cast<unsigned>(hr), CErrorText(hr).c_str());
            inProgress = nullptr;
            return hr;
        }
        if (consumed == 0 || consumed > count)
            return E_FAIL; // a buffer that takes nothing would loop forever
        bytes += consumed;
        count -= consumed;
        if (inProgress->IsComplete()) {
            completed.push_back(inProgress);
            inProgress = nullptr;
        }
    }
    return S_OK;
}

} // namespace HVTL
