// Arbitrary bytes as a received document: head, then body into a record with every field
// form. A document that reads must write again, and what it writes must read back equal.
#include "sdk/hvtl/XmlSerialize.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace HVTL;

// A nested record with UTF-16 and narrow text, a port and a list of UTF-16 texts, so that a record
// inside a record and a list inside it are both read and written.
class CInner : public CXmlRecord<CInner> {
public:
    std::u16string Category;
    std::string Address;
    std::uint16_t Port = 0;
    std::vector<std::u16string> Path;
    // Pairs each member with the name it is read and written under; the round trip below covers
    // every member listed here.
    static constexpr auto XmlFields()
    {
        return std::tuple(XmlField("Category", &CInner::Category),
                          XmlField("Address", &CInner::Address), XmlField("Port", &CInner::Port),
                          XmlField("Path", &CInner::Path));
    }
    // The defaulted comparison checks every member in declaration order, so a member that reads
    // back different fails the round trip.
    bool operator==(const CInner&) const = default;
};

// One member for each field form: signed and unsigned integers of 16 to 64 bits, narrow and UTF-16
// text, lists of text, numbers and records, keyed maps and a nested record.
class CEvery : public CXmlRecord<CEvery> {
public:
    std::int32_t Result = 0;
    std::uint32_t MessageType = 0;
    std::uint16_t Port = 0;
    std::int64_t FileSize = 0;
    std::uint64_t Duration = 0;
    std::string Content;
    std::u16string Subject;
    std::vector<std::string> ReceiveNumber;
    std::vector<std::uint32_t> Numbers;
    std::vector<CInner> Message;
    std::map<std::string, std::string> Attachment;
    std::map<std::int32_t, std::u16string> JobID;
    std::map<std::int32_t, std::int32_t> SendLimitPerSecond;
    CInner Resource;

    static constexpr auto XmlFields()
    {
        // XmlKeyedField also names the attribute that carries each map entry's key, for example
        // seqNo for JobID, so keyed maps are read and written through that attribute.
        return std::tuple(
            XmlField("Result", &CEvery::Result), XmlField("MessageType", &CEvery::MessageType),
            XmlField("Port", &CEvery::Port), XmlField("FileSize", &CEvery::FileSize),
            XmlField("Duration", &CEvery::Duration), XmlField("Content", &CEvery::Content),
            XmlField("Subject", &CEvery::Subject),
            XmlField("ReceiveNumber", &CEvery::ReceiveNumber),
            XmlField("Numbers", &CEvery::Numbers), XmlField("Message", &CEvery::Message),
            XmlKeyedField("Attachment", "attachID", &CEvery::Attachment),
            XmlKeyedField("JobID", "seqNo", &CEvery::JobID),
            XmlKeyedField("SendLimitPerSecond", "msgType", &CEvery::SendLimitPerSecond),
            XmlField("Resource", &CEvery::Resource));
    }
    bool operator==(const CEvery&) const = default;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20) {
        return 0; // the framing refuses longer messages
    }
    CRefPtr<CHeapStream> stream;
    if (FAILED(CHeapStream::Create(stream.AdoptOut()))) {
        return 0;
    }
    stream->Write(data, static_cast<ULONG>(size), nullptr);

    CEvery record;
    HRESULT hr = S_OK;
    {
        CXmlArchive archive;
        std::string method;
        hr = archive.ReadHead(stream.get(), "MAS", "method", &method);
        if (SUCCEEDED(hr)) {
            hr = archive.ReadBody(record, "MAS");
        }
    }
    stream.Reset();
    if (FAILED(hr)) {
        return 0;
    }

    CRefPtr<CHeapStreamBuffer> document;
    // Writes the record under a fixed method name, which the read-back must report unchanged.
    if (FAILED(
            CXmlArchive::WriteDocument("MAS", "method", "res_fuzz", record, document.AdoptOut()))) {
        std::abort(); // everything read is writable
    }
    CEvery copy;
    std::string method;
    // Reads the written document into a fresh record; a failure, any unequal member or another
    // method name all abort.
    if (FAILED(CXmlArchive::ReadDocument(document->Stream(), "MAS", copy, &method)) ||
        !(copy == record) || method != "res_fuzz") {
        std::abort();
    }
    return 0;
}
