/*
 * Serves the inbox page: three fixed files and a JSON API that lists sessions, stored sends with
 * their jobs and reports, and kept arrivals deciphered under each account's key. It also serves
 * attachments converted for the browser, a server-sent stream of changes, and POST actions passed
 * to the InboxActions callbacks. Register installs the routes at each Start and clears the
 * stopping flag that Stopping sets to end the streams. Refuse keeps every inbox path to requests
 * that name a loopback host.
 */
#include "server/inbox/InboxService.h"

#include "platform/text/BarList.h"
#include "sdk/protocol/FieldCipher.h"
#include "server/http/LoopbackGuard.h"
#include "server/inbox/InboxMedia.h"
#include "server/protocol/DocumentText.h"
#include "server/storage/Converters.h"
#include "server/storage/StorageService.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>

namespace OrvServer {

namespace {

using Json = nlohmann::json;

// Page size for /api/messages when no limit is given; a limit above kMostLimit is refused with
// 400.
constexpr std::size_t kDefaultLimit = 50;
constexpr std::size_t kMostLimit = 500;
// Arrivals the page sees at most in one answer.
constexpr std::size_t kMostArrivals = 200;
// Bytes of a voice or fax message's text the page gets; a message's own Content is sent whole.
constexpr std::size_t kMostSourceText = 64 * 1024;

// Pages of this server only: its own files, no inline script, no plug-ins, no framing.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "media-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// Added to every inbox answer: the page policy below, no MIME sniffing, no Referer passed on, and
// nothing cached.
void Harden(httplib::Response& response)
{
    response.set_header("Content-Security-Policy", kPolicy);
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("Cache-Control", "no-store");
}

// Texts from clients need not be UTF-8; the answer is, with U+FFFD for what is not.
void SendJson(httplib::Response& response, const Json& body, int status = 200)
{
    Harden(response);
    response.status = status;
    response.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                         "application/json; charset=utf-8");
}

void SendError(httplib::Response& response, int status, const std::string& message)
{
    SendJson(response, Json{{"error", message}}, status);
}

std::string Param(const httplib::Request& request, const char* name)
{
    // An absent parameter and an empty one both give "", and callers treat the two alike.
    return request.has_param(name) ? request.get_param_value(name) : std::string();
}

// A count from the query; `fallback` when absent, false when not a number.
bool Count(const httplib::Request& request, const char* name, std::size_t fallback,
           std::size_t* value)
{
    const std::string text = Param(request, name);
    if (text.empty()) {
        *value = fallback;
        return true;
    }
    // The whole text must be digits. "12x" stops early and fails the end test, "-1" fails
    // from_chars, and a value past size_t reports an error.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string IsoTime(std::chrono::system_clock::time_point time)
{
    // A time point at the clock's epoch comes out as an empty string, not as 1970-01-01T00:00:00Z.
    if (time.time_since_epoch().count() == 0)
        return {};
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    // gmtime_r fills a local tm, so requests on different threads do not share a static result.
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

bool EndsWith(const std::string& text, std::string_view end)
{
    if (text.size() < end.size())
        return false;
    // Compares from the back and lowers each character of text but not of `end`, so `end` must be
    // lower case: "VOICE.AL" ends with ".al".
    return std::equal(end.rbegin(), end.rend(), text.rbegin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
    });
}

// A storage path as messages name it: the storage URL's path part, or the path itself.
std::string StoragePathOf(const std::string& named)
{
    const std::size_t scheme = named.find("://");
    if (scheme == std::string::npos)
        return named;
    const std::size_t slash = named.find('/', scheme + 3);
    std::string path = slash == std::string::npos ? std::string("/") : named.substr(slash);
    if (path.rfind("/store/", 0) == 0)
        path.erase(0, 6);
    return path;
}

// "voice", "fax" or "file": by the file's first bytes (TIFF) and name, then the message type.
// What kind of file an opened attachment is (read from its start).
std::string KindOf(Platform::CRegularFile& file, const std::string& path, std::int64_t type)
{
    char head[4] = {};
    // These are TIFF's byte-order marks: "II*\0" for little-endian and "MM\0*" for big-endian. A
    // file shorter than four bytes fails the read and is judged by its name. The read moves the
    // file's position, and TiffPageToPng rewinds it.
    if (file.ReadExact(head, sizeof head) == 0 &&
        ((head[0] == 'I' && head[1] == 'I' && head[2] == '*' && head[3] == 0) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == '*')))
        return "fax";
    // A message of type 2 counts as voice unless its file ends in .wav.
    if (EndsWith(path, ".pcm") || EndsWith(path, ".al") || EndsWith(path, ".alaw") ||
        (type == 2 && !EndsWith(path, ".wav")))
        return "voice";
    return "file";
}

std::string UrlEncode(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Keeps '/' along with the unreserved characters and escapes the rest, so "a b&c" becomes
        // "a%20b%26c" and the value cannot split the query of the links built from it.
        if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

Json AttachmentJson(const CServerState& state, const std::string& named, std::int64_t type)
{
    const std::string path = StoragePathOf(named);
    // With no '/', find_last_of gives npos and npos+1 is zero, so the name is the whole path.
    Json item{{"path", named}, {"name", path.substr(path.find_last_of('/') + 1)}};
    const auto storage = StorageOf(state);
    Platform::CRegularFile file;
    // Without storage or an openable file, the kind is "missing" and there is no url, so the page
    // offers nothing to fetch.
    if (!storage || storage->OpenStored(path, &file) != 0) {
        item["kind"] = "missing";
        return item;
    }
    const std::string kind = KindOf(file, path, type);
    item["kind"] = kind;
    // Voice and fax messages carry their text to the conversion only: the text kept beside
    // the converted file is what the message says.
    std::string text;
    Platform::CRegularFile kept;
    // Only voice and fax get text, at most kMostSourceText bytes of the ".txt" file stored beside
    // them. Without that file, there is no "text" field.
    if (kind != "file" && storage->OpenStored(path + ".txt", &kept) == 0 &&
        ReadSourceText(kept, kMostSourceText, &text))
        item["text"] = text;
    // Links carry the name as the message gives it, URL or path; the attachment route checks it
    // against the store and maps it back with StoragePathOf.
    const std::string base = "/api/attachment?path=" + UrlEncode(named);
    item["url"] = base;
    if (kind == "voice") {
        item["play"] = base + "&as=wav";
    } else if (kind == "fax") {
        int pages = 0;
        std::string ignored;
        // Page -1 is always refused after the count is set, so this call only counts. A file
        // libtiff cannot open leaves pages at 0 and an empty list.
        TiffPageToPng(file, -1, &ignored, &pages); // counts the pages only
        Json images = Json::array();
        for (int page = 0; page < pages; ++page)
            images.push_back(base + "&as=png&page=" + std::to_string(page));
        item["pages"] = images;
    }
    return item;
}

const char* JobStatus(const CServerStore::InboxJob& job, bool held)
{
    // Held comes first and wins over status; a settled job with result 0 is delivered, and any
    // other result is failed.
    if (held)
        return "reserved";
    if (job.status == 0)
        return "pending";
    return job.result == 0 ? "delivered" : "failed";
}

bool Contains(const std::string& text, const std::string& part)
{
    // An empty part matches any text, so an empty search lets every message through.
    return part.empty() || text.find(part) != std::string::npos;
}

// An arrival's enciphered fields in plain text, with the cipher of the account it went to.
bool DecipherArrival(Protocol::CFieldCipher& cipher, Protocol::CMASArrivalMessage& message)
{
    // Deciphers in place; empty fields stay empty and are not passed to the cipher. At the first
    // failure it returns false: that field and later ones stay as stored, while earlier ones are
    // already plain.
    for (std::string* field : {&message.SendNumber, &message.ReceiveNumber, &message.CallbackNumber,
                               &message.Content, &message.CallbackUrl, &message.REPLY_INFO}) {
        std::string plain;
        if (!field->empty() && FAILED(cipher.Decrypt(*field, plain)))
            return false;
        *field = std::move(plain);
    }
    // Attachment values, the stored paths, are enciphered too and must be plain before the store
    // is asked about them.
    for (auto& entry : message.Attachment) {
        std::string plain;
        if (!entry.second.empty() && FAILED(cipher.Decrypt(entry.second, plain)))
            return false;
        entry.second = std::move(plain);
    }
    return true;
}

Json SessionsJson(const CServerState& state)
{
    Json sessions = Json::array();
    for (const auto& record : state.AllRecords()) {
        const SessionInfo info = record->Info();
        Json item{{"id", info.id},
                  {"peer", info.peer},
                  {"state", SessionStateName(info.state)},
                  {"open", info.state != SessionState::Closed},
                  {"serviceProviderId", info.serviceProviderId},
                  {"endUserId", info.endUserId},
                  {"sessionId", info.sessionId},
                  {"since", IsoTime(record->Since())},
                  {"lastPing", IsoTime(record->LastPing())},
                  {"read", info.received},
                  {"written", info.sent}};
        // null when the session holds no sendReport value, else whether it is nonzero.
        item["reports"] = info.sendReport ? Json(*info.sendReport != 0) : Json(nullptr);
        sessions.push_back(std::move(item));
    }
    // Open ones first, newest first within each.
    std::stable_sort(sessions.begin(), sessions.end(), [](const Json& a, const Json& b) {
        // Open before closed; within the same openness, the higher id comes first. The stable sort
        // keeps AllRecords order for ties.
        if (a["open"] != b["open"])
            return a["open"].get<bool>();
        return a["id"].get<std::uint64_t>() > b["id"].get<std::uint64_t>();
    });
    return sessions;
}

} // namespace

CInboxService::CInboxService(CServerState& state, InboxActions actions)
    : state_(state), actions_(std::move(actions))
{
}

void CInboxService::Stopping()
{
    // The flag is set before Notify, so a stream woken by it sees the flag in its wait predicate
    // and ends.
    stopping_ = true;
    state_.Notify(); // wakes the event streams
}

bool CInboxService::Refuse(const httplib::Request& request, httplib::Response& response)
{
    // The inbox shows deciphered receivers and message texts. A page of another site whose name
    // was rebound to this address reaches the port as the same origin, but names its own host:
    // everything of the inbox answers only requests addressed to a loopback name and this port.
    const std::string& path = request.path;
    // Only these paths belong to the inbox; /admin and the other rooms' routes pass through
    // untouched.
    const bool inbox =
        path == "/" || path.rfind("/api/", 0) == 0 || path == "/inbox.css" || path == "/inbox.js";
    if (!inbox || LoopbackHost(request))
        return false;
    SendError(response, 403, "the inbox answers requests for a loopback host only");
    return true;
}

void CInboxService::Register(httplib::Server& http)
{
    // Cleared at each Start, when Register runs, so a face restarted after Stop serves event
    // streams again.
    stopping_ = false;
    const auto file = [](const char* body, const char* type) {
        // Builds a handler that answers with a fixed text and the hardening headers.
        return [body, type](const httplib::Request&, httplib::Response& response) {
            Harden(response);
            response.set_content(body, type);
        };
    };
    http.Get("/", file(kInboxHtml, "text/html; charset=utf-8"));
    http.Get("/inbox.css", file(kInboxCss, "text/css; charset=utf-8"));
    http.Get("/inbox.js", file(kInboxJs, "text/javascript; charset=utf-8"));

    http.Get("/api/sessions", [this](const httplib::Request&, httplib::Response& response) {
        SendJson(response, Json{{"sessions", SessionsJson(state_)}});
    });

    http.Get("/api/messages", [this](const httplib::Request& request, httplib::Response& response) {
        CServerStore* store = state_.Store();
        if (store == nullptr) {
            // 503 while no store is open; /api/sessions still works without one.
            SendError(response, 503, "the store is not open");
            return;
        }
        CServerStore::InboxFilter filter;
        const std::string account = Param(request, "account");
        // "sp1/u2" filters on provider sp1 and user u2, "sp1" on the provider alone, and an empty
        // account matches all.
        const std::size_t slash = account.find('/');
        filter.serviceProviderId = account.substr(0, slash);
        if (slash != std::string::npos)
            filter.endUserId = account.substr(slash + 1);
        filter.status = Param(request, "status");
        filter.search = Param(request, "q");
        std::size_t type = 0;
        // Each count falls back when absent; a non-number or a limit above 500 gives 400. Type 0
        // means any type.
        if (!Count(request, "limit", kDefaultLimit, &filter.limit) ||
            !Count(request, "offset", 0, &filter.offset) || !Count(request, "type", 0, &type) ||
            filter.limit > kMostLimit) {
            SendError(response, 400, "limit (at most 500), offset and type are numbers");
            return;
        }
        filter.messageType = static_cast<std::int64_t>(type);
        if (!filter.status.empty() && filter.status != "pending" && filter.status != "delivered" &&
            filter.status != "failed" && filter.status != "reserved" &&
            filter.status != "arrival") {
            SendError(response, 400, "status is pending, delivered, failed, reserved or arrival");
            return;
        }

        // Arrivals, newest first, deciphered under the key of the account each went to: one
        // cipher per account, its key derived once for every field of its arrivals.
        Json arrivals = Json::array();
        // Collects the JobIDs of every kept arrival, matched or not, so each job in the sends list
        // can say whether it arrived.
        std::map<std::string, bool> arrivedJobs;
        std::map<std::pair<std::string, std::string>, Protocol::CFieldCipher> ciphers;
        const std::vector<ArrivalRecord> kept = state_.Arrivals();
        std::size_t skipped = 0;
        for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
            Protocol::CMASRequestArrivalMessage document;
            if (FAILED(ReadDocumentText(it->document, document)))
                continue;
            const auto account = std::make_pair(it->serviceProviderId, it->endUserId);
            // try_emplace builds one cipher the first time an account is seen; later arrivals of
            // that account reuse it and its derived key.
            auto [cipher, fresh] = ciphers.try_emplace(account);
            if (fresh) {
                // A cipher whose key cannot be derived deciphers nothing: "deciphered" false.
                Account found;
                (void)cipher->second.SetPassPhrase(
                    store->FindAccount(account.first, account.second, &found) == S_OK
                        ? found.keyText
                        : std::string());
            }
            for (Protocol::CMASArrivalMessage& message : document.Message) {
                // A message whose deciphering fails is still listed, with "deciphered" false and
                // its remaining fields as stored.
                const bool plain = DecipherArrival(cipher->second, message);
                if (!message.JobID.empty())
                    arrivedJobs[message.JobID] = true;
                // Arrivals show only with no status or status "arrival". The search is a substring
                // of content, subject or either number, or an exact JobID.
                const bool match =
                    (filter.serviceProviderId.empty() ||
                     filter.serviceProviderId == it->serviceProviderId) &&
                    (filter.endUserId.empty() || filter.endUserId == it->endUserId) &&
                    (filter.messageType == 0 ||
                     filter.messageType == static_cast<std::int64_t>(message.MessageType)) &&
                    (filter.status.empty() || filter.status == "arrival") &&
                    (Contains(message.Content, filter.search) ||
                     Contains(message.Subject, filter.search) ||
                     Contains(message.SendNumber, filter.search) ||
                     Contains(message.ReceiveNumber, filter.search) ||
                     message.JobID == filter.search);
                if (!match)
                    continue;
                // skipped counts every match, so the first `offset` matches are passed over, then
                // at most min(limit, 200) are kept: offset 10, limit 50 lists matches 11 to 60.
                // The loop runs past a full page so arrivedJobs sees every arrival.
                if (skipped++ < filter.offset ||
                    arrivals.size() >= std::min(filter.limit, kMostArrivals))
                    continue;
                Json item{{"seq", it->seq},
                          {"time", IsoTime(it->time)},
                          {"session", it->session},
                          {"serviceProviderId", it->serviceProviderId},
                          {"endUserId", it->endUserId},
                          {"deciphered", plain},
                          {"jobId", message.JobID},
                          {"from", Json{{"serviceProviderId", message.ServiceProviderID},
                                        {"endUserId", message.EndUserID}}},
                          {"type", message.MessageType},
                          {"subType", message.MessageSubType},
                          {"sendNumber", message.SendNumber},
                          {"receiveNumber", message.ReceiveNumber},
                          {"callbackNumber", message.CallbackNumber},
                          {"subject", message.Subject},
                          {"content", message.Content},
                          {"submitTime", message.StartSubmitTime},
                          {"successTime", message.SuccessTime}};
                Json files = Json::array();
                for (const auto& [id, path] : message.Attachment) {
                    bool named = false;
                    // Only paths the store says a message names are resolved; others are listed as
                    // missing without touching storage.
                    if (SUCCEEDED(store->AttachmentNamed(path, &named)) && named)
                        files.push_back(AttachmentJson(state_, path, message.MessageType));
                    else
                        files.push_back(Json{{"path", path}, {"kind", "missing"}});
                }
                item["attachments"] = std::move(files);
                arrivals.push_back(std::move(item));
            }
        }

        std::vector<CServerStore::InboxSend> sends;
        std::int64_t total = 0;
        // With status "arrival" the store is not asked, so sends stay empty and total stays 0.
        if (filter.status == "arrival") {
            // Only arrivals asked for.
        } else if (const HRESULT hr = store->ListInbox(filter, &sends, &total); FAILED(hr)) {
            state_.Log("inbox: listing messages failed (hr=0x%08X): %s", static_cast<unsigned>(hr),
                       store->LastError().c_str());
            SendError(response, 500, "the store failed");
            return;
        }
        Json list = Json::array();
        for (const CServerStore::InboxSend& send : sends) {
            Json messages = Json::array();
            std::string submitTime;
            for (const CServerStore::InboxMessage& message : send.messages) {
                // The latest submit time across the group's messages, by string comparison.
                submitTime = std::max(submitTime, message.submitTime);
                Json jobs = Json::array();
                for (const CServerStore::InboxJob& job : message.jobs) {
                    Json reports = Json::array();
                    for (const CServerStore::InboxReport& report : job.reports)
                        reports.push_back(Json{{"result", report.result},
                                               {"time", report.time},
                                               {"acknowledged", report.acknowledged},
                                               {"ackResult", report.ackResult}});
                    // A job with no reported fee shows null.
                    const auto fee = state_.ReportedFee(job.jobId);
                    jobs.push_back(Json{{"jobId", job.jobId},
                                        {"sequenceNumber", job.sequenceNumber},
                                        {"receiver", job.receiveNumber},
                                        {"status", JobStatus(job, message.held)},
                                        {"result", job.result},
                                        {"successTime", job.successTime},
                                        {"fee", fee ? Json(*fee) : Json(nullptr)},
                                        {"arrived", arrivedJobs.count(job.jobId) != 0},
                                        {"reports", std::move(reports)}});
                }
                Json files = Json::array();
                // A message keeps its attachments as one bar-separated list, and each path gets
                // the full attachment description.
                for (const std::string& path : Platform::SplitBarList(message.attachments))
                    files.push_back(AttachmentJson(state_, path, message.messageType));
                messages.push_back(Json{{"customMessageId", message.customMessageId},
                                        {"type", message.messageType},
                                        {"subType", message.messageSubType},
                                        {"callbackNumber", message.callbackNumber},
                                        {"subject", message.subject},
                                        {"content", message.content},
                                        {"reserveTime", message.reserveTime},
                                        {"submitTime", message.submitTime},
                                        {"held", message.held},
                                        {"attachments", std::move(files)},
                                        {"jobs", std::move(jobs)}});
            }
            // The group's account is shown from its first message.
            const CServerStore::InboxMessage& first = send.messages.front();
            list.push_back(Json{{"groupId", send.groupId},
                                {"serviceProviderId", first.serviceProviderId},
                                {"endUserId", first.endUserId},
                                {"submitTime", submitTime},
                                {"messages", std::move(messages)}});
        }
        SendJson(response, Json{{"total", total},
                                {"limit", filter.limit},
                                {"offset", filter.offset},
                                {"change", state_.LastChange()},
                                {"sends", std::move(list)},
                                {"arrivals", std::move(arrivals)}});
    });

    http.Get(
        "/api/attachment", [this](const httplib::Request& request, httplib::Response& response) {
            const std::string named = Param(request, "path");
            CServerStore* store = state_.Store();
            bool known = false;
            // Only names that a stored message carries are served, and this is checked before
            // storage is touched.
            if (store == nullptr || FAILED(store->AttachmentNamed(named, &known)) || !known) {
                // Only files a stored message names; anything else in storage stays private.
                SendError(response, 404, "no message names this file");
                return;
            }
            // Opened without following links: a link in the storage folder leads nowhere.
            const auto storage = StorageOf(state_);
            Platform::CRegularFile file;
            // StoragePathOf turns the URL form a message may use back into the storage path.
            if (!storage || storage->OpenStored(StoragePathOf(named), &file) != 0) {
                SendError(response, 404, "the file is not in storage");
                return;
            }
            const std::string as = Param(request, "as");
            Harden(response);
            if (as == "wav") {
                std::string wav;
                if (FAILED(AlawFileToWav(file, &wav))) {
                    SendError(response, 404, "not a voice file this page can play");
                    return;
                }
                response.set_content(wav, "audio/wav");
            } else if (as == "png") {
                std::size_t page = 0;
                std::string png;
                // The page must parse and be at most 10000 before the cast to int; the converter
                // refuses pages past the file's last.
                if (!Count(request, "page", 0, &page) || page > 10000 ||
                    FAILED(TiffPageToPng(file, static_cast<int>(page), &png, nullptr))) {
                    SendError(response, 404, "no such fax page");
                    return;
                }
                response.set_content(png, "image/png");
            } else {
                // For a raw download, the whole file is read into one string at its current size.
                std::string bytes(static_cast<std::size_t>(file.Size()), '\0');
                if (file.ReadExact(bytes.data(), bytes.size()) != 0) {
                    SendError(response, 404, "the file cannot be read");
                    return;
                }
                const std::string name = named.substr(named.find_last_of('/') + 1);
                std::string safe;
                // Every character other than a letter, a digit, '.', '-' or '_' becomes '_', so
                // the quoted header value holds no quote or separator: a b".wav becomes a_b_.wav.
                for (const char c : name)
                    safe += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                                    c == '_'
                                ? c
                                : '_';
                response.set_header("Content-Disposition", "attachment; filename=\"" + safe + "\"");
                response.set_content(bytes, "application/octet-stream");
            }
        });

    http.Get("/api/events", [this](const httplib::Request&, httplib::Response& response) {
        if (stopping_) {
            SendError(response, 503, "the server is stopping");
            return;
        }
        // The count goes up before the check, so two streams arriving together each see their own
        // increment, and a refused one gives its count back. The release callback gives back the
        // count of an accepted stream.
        if (++listeners_ > kMostListeners) {
            --listeners_;
            SendError(response, 503, "too many open event streams");
            return;
        }
        Harden(response);
        // Held by shared pointers so the state lives as long as the provider and carries over from
        // one call to the next.
        auto seen = std::make_shared<std::uint64_t>(state_.LastChange());
        auto first = std::make_shared<bool>(true);
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, seen, first](std::size_t, httplib::DataSink& sink) {
                if (*first) {
                    *first = false;
                    // The first chunk asks the browser to reconnect after 2 seconds and tells it
                    // the current change number.
                    const std::string hello =
                        "retry: 2000\nevent: hello\ndata: {\"change\":" + std::to_string(*seen) +
                        "}\n\n";
                    return !stopping_ && sink.write(hello.data(), hello.size());
                }
                // Blocks until a change, a stop or kKeepAlive passes; a timeout with no change
                // leaves text empty.
                state_.WaitUntil([this, seen] { return stopping_ || state_.LastChange() != *seen; },
                                 kKeepAlive);
                // Returning false ends the stream, and the release callback then lowers the count.
                if (stopping_)
                    return false;
                std::string text;
                for (const ChangeEvent& change : state_.ChangesAfter(*seen)) {
                    // Indexed by change.kind in this order. *seen moves to each change sent, so
                    // the next wait starts after the last one.
                    static const char* const kinds[] = {"session", "send", "report", "arrival"};
                    text += "id: " + std::to_string(change.seq) + "\nevent: change\ndata: " +
                            Json{{"seq", change.seq},
                                 {"kind", kinds[static_cast<int>(change.kind)]},
                                 {"session", change.session}}
                                .dump() +
                            "\n\n";
                    *seen = change.seq;
                }
                if (text.empty())
                    text = ": idle\n\n"; // tells a closed page apart from a quiet server
                // A write that fails, such as to a page that was closed, returns false and ends
                // the stream.
                return sink.write(text.data(), text.size());
            },
            [this](bool) { --listeners_; });
    });

    http.Post(R"(/api/actions/([a-z-]+))", [this](const httplib::Request& request,
                                                  httplib::Response& response) {
        // Checked before the body is parsed: only a POST whose Origin is this loopback host and
        // port goes on.
        if (!SameOriginPost(request)) {
            state_.Log("inbox: POST %s refused (origin %s, host %s)", request.path.c_str(),
                       request.get_header_value("Origin").c_str(),
                       request.get_header_value("Host").c_str());
            SendError(response, 403, "actions are taken from this server's own page only");
            return;
        }
        // Parsed without exceptions; invalid JSON gives a discarded value, which is not an object,
        // so the answer is 400.
        const Json body = Json::parse(request.body, nullptr, false);
        if (!body.is_object()) {
            SendError(response, 400, "the body is a JSON object");
            return;
        }
        const std::string action = request.matches[1];
        // An absent name takes the fallback and passes only if fallback >= low, so a fallback of
        // -1 under low 1 makes the field required. A present one must be an integer in [low,
        // high]. No "session" gives 400; no "reason" gives 1.
        const auto integer = [&body](const char* name, std::int64_t fallback, std::int64_t low,
                                     std::int64_t high, std::int64_t* value) {
            const auto found = body.find(name);
            if (found == body.end()) {
                *value = fallback;
                return fallback >= low;
            }
            if (!found->is_number_integer())
                return false;
            *value = found->get<std::int64_t>();
            return *value >= low && *value <= high;
        };
        // A missing or non-string field gives "".
        const auto text = [&body](const char* name) {
            const auto found = body.find(name);
            return found != body.end() && found->is_string() ? found->get<std::string>()
                                                             : std::string();
        };
        std::int64_t a = 0, b = 0;
        // Each action runs only when its callback is set; if it is not, the request falls through
        // to "no such action".
        if (action == "kick" && actions_.kick) {
            if (!integer("session", -1, 1, INT64_MAX, &a) ||
                !integer("reason", 1, 0, INT32_MAX, &b)) {
                SendError(response, 400, "kick takes a session id and a reason");
                return;
            }
            const HRESULT hr =
                actions_.kick(static_cast<std::uint64_t>(a), static_cast<std::int32_t>(b));
            // Any failure is reported as no open session with that id.
            if (FAILED(hr)) {
                SendError(response, 404, "no open session " + std::to_string(a));
                return;
            }
            state_.Log("inbox: session %lld kicked with reason %lld", static_cast<long long>(a),
                       static_cast<long long>(b));
            SendJson(response, Json{{"done", "session " + std::to_string(a) + " kicked"}});
        } else if (action == "fail-next-ack" && actions_.failNextAcknowledgement) {
            // The result defaults to 500, and 0 is refused because low is 1.
            if (!integer("result", 500, 1, INT32_MAX, &a)) {
                SendError(response, 400, "result is a non-zero Result");
                return;
            }
            actions_.failNextAcknowledgement(static_cast<std::int32_t>(a));
            SendJson(response, Json{{"done", "the next send is acknowledged with Result " +
                                                 std::to_string(a)}});
        } else if (action == "delay-reports" && actions_.delayReports) {
            // ms is required (its fallback of -1 is below low 0) and runs up to one hour.
            if (!integer("ms", -1, 0, 3600000, &a)) {
                SendError(response, 400, "ms is a delay of 0 to 3600000");
                return;
            }
            actions_.delayReports(std::chrono::milliseconds(a));
            SendJson(response,
                     Json{{"done", "reports come " + std::to_string(a) + " ms after a send"}});
        } else if (action == "arrival" && actions_.deliverArrival) {
            Protocol::CMASArrivalMessage message;
            const std::string provider = text("serviceProviderId");
            const std::string user = text("endUserId");
            message.Content = text("content");
            message.Subject = text("subject");
            message.SendNumber = text("sendNumber");
            // The type defaults to 1 and must be 1 to 4; provider, user and content are required.
            if (!integer("type", 1, 1, 4, &a) || provider.empty() || user.empty() ||
                message.Content.empty()) {
                SendError(response, 400,
                          "arrival takes serviceProviderId, endUserId, content and a type 1 to 4");
                return;
            }
            message.MessageType = static_cast<std::uint32_t>(a);
            const HRESULT hr = actions_.deliverArrival(provider, user, std::move(message));
            // A failure HRESULT gives 500; a success other than S_OK, such as S_FALSE, gives 409.
            if (hr != S_OK) {
                SendError(response, FAILED(hr) ? 500 : 409,
                          "no open session of " + provider + "/" + user + " took it");
                return;
            }
            SendJson(response, Json{{"done", "delivered to " + provider + "/" + user}});
        } else {
            SendError(response, 404, "no such action");
        }
    });
}

} // namespace OrvServer
