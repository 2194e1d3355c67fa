// The TCP client speaking XML messages: writing one record as a document and queuing it,
// and the fixed first steps of handling a received document (head, logs, dumps).
//
// The owner T implements HRESULT OnMessage(CSocketReceiveBufferXml& message): typically
// ReadMessageHead, then its dispatch by method with LogReceived, then ReadBody.
#pragma once

#include "platform/fault/FaultPoint.h"
#include "sdk/hvtl/CLogger.h"
#include "sdk/hvtl/CSocketBufferXml.h"
#include "sdk/hvtl/CTcpClient.h"
#include "sdk/hvtl/CXmlArchive.h"
#include "sdk/hvtl/TransportCodes.h"

#include <string>

namespace HVTL {

template <class T, class TBase> class CXmlSocket : public TBase {
public:
    // Writes `record` as <MAS method="method">…</MAS> plus the terminator and queues it.
    // Success means queued only; the reply arrives later as a message of its own. A record
    // that cannot be written queues nothing and returns the writer's error.
    HRESULT WriteMessage(const char* method, IXmlSerializable& record)
    {
        CRefPtr<CSocketSendBufferXml> buffer = Fault::FailHere(Fault::Kind::Alloc)
                                                   ? CRefPtr<CSocketSendBufferXml>()
                                                   : CObject<CSocketSendBufferXml>::New();
        if (!buffer)
            return E_OUTOFMEMORY;
        CRefPtr<CHeapStreamBuffer> document;
        HRESULT hr =
            CXmlArchive::WriteDocument("MAS", "method", method, record, document.AdoptOut());
        if (FAILED(hr))
            return hr;
        buffer->Attach(document.get());
        hr = this->Send(buffer.get());
        const CLogger* logger = this->Logger();
        LogInfo(logger, "Send : hr=0x%08X", static_cast<unsigned>(hr));
        if (buffer->Size() > 0) {
            Dump(logger, LOG_INFO, buffer->Data(), TextSize(*buffer));
            Dump(logger, LOG_INFO, "\r\n", 2);
        }
        return hr;
    }

protected:
    // Reads the head of a received document into `archive` (root "MAS"); *method gets the
    // "method" attribute ("" when absent). A failure is logged with the message dumped at
    // error level and returned: the caller returns it, which closes the connection.
    HRESULT ReadMessageHead(CSocketReceiveBufferXml& message, CXmlArchive& archive,
                            std::string* method)
    {
        HRESULT hr = archive.ReadHead(message.Stream(), "MAS", "method", method);
        if (FAILED(hr)) {
            const CLogger* logger = this->Logger();
            LogError(logger, "Xml Message Parse Error : hr=0x%08X", static_cast<unsigned>(hr));
            Dump(logger, LOG_ERROR, message.Data(), message.TextSize());
            Dump(logger, LOG_ERROR, "\r\n", 2);
        }
        return hr;
    }

    // The line and dump for a received message: information for a handled method, warning
    // for one that is ignored.
    void LogReceived(CSocketReceiveBufferXml& message, bool handled)
    {
        const CLogger* logger = this->Logger();
        std::uint32_t level = handled ? LOG_INFO : LOG_WARNING;
        if (handled)
            LogInfo(logger, "XML Received");
        else
            LogWarning(logger, "XML Received - Unprocessed");
        Dump(logger, level, message.Data(), message.TextSize());
        Dump(logger, level, "\r\n", 2);
    }

private:
    static std::size_t TextSize(const CSocketSendBufferXml& buffer)
    {
        std::uint64_t size = buffer.Size();
        const std::uint8_t* data = buffer.Data();
        return static_cast<std::size_t>(size && data[size - 1] == 0 ? size - 1 : size);
    }
};

template <class T>
class CTcpClientXml : public CXmlSocket<T, CTcpClient<T, CSocketReceiveBufferXml>> {
};

} // namespace HVTL
