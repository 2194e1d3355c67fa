// The storage endpoint's refusals: credentials, paths that would leave the root, collections
// and size limits, as raw HTTP so that nothing on the client side normalises the request.
#include "server/storage/StorageService.h"

#include "platform/comlite/Win32Errors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using OrvServer::CStorageService;

// One request on a fresh connection; the status code of the answer, or -1.
int Status(std::uint16_t port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[512] = {};
    const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
    ::close(fd);
    int status = -1;
    if (n > 12)
        std::sscanf(buffer, "HTTP/1.1 %d", &status);
    return status;
}

// Sends `bytes` on a fresh connection, half-closes it and returns everything the service wrote
// until it closed its side.
std::string Transcript(std::uint16_t port, const std::string& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string received;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(bytes.size())) {
        ::shutdown(fd, SHUT_WR);
        char buffer[512];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return received;
}

class StorageServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(service.Start("127.0.0.1", 0), S_OK);
        token = service.IssueToken(10);
        std::filesystem::create_directory(service.Root() + "/dir");
        std::ofstream(service.Root() + "/dir/file.bin") << "abc";
        // Links placed in the folder by someone with access to it lead out of the store.
        std::filesystem::create_symlink("/etc/passwd", service.Root() + "/dir/link.bin");
        std::filesystem::create_directory_symlink("/etc", service.Root() + "/linkdir");
    }
    std::string Request(const std::string& method, const std::string& path,
                        const std::string& extra = "", const std::string& auth = "")
    {
        return method + " " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
               (auth.empty() ? token : auth) + "\r\n" + extra + "\r\n";
    }

    CStorageService service{"", [](const std::string&) {}};
    std::string token;
};

TEST_F(StorageServiceTest, RefusesWhatItMustNotServe)
{
    const std::uint16_t port = service.Port();
    struct Case {
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"GET /store/dir/file.bin HTTP/1.1\r\nHost: x\r\n\r\n", 401},
        {Request("GET", "/store/dir/file.bin", "", "forged"), 401},
        {Request("GET", "/store/dir/file.bin"), 200},
        {Request("GET", "/store/../../etc/passwd"), 400},
        {Request("GET", "/store/dir/%2e%2e/%2e%2e/x"), 400},
        {Request("GET", "/elsewhere/dir/file.bin"), 400},
        {Request("GET", "/store/dir/none.bin"), 404},
        {Request("GET", "/store/dir"), 404}, // a collection is no file
        {Request("GET", "/store/dir/link.bin"), 404},
        {Request("GET", "/store/linkdir/passwd"), 404},
        {Request("GET", "/store//dir//file.bin"), 200},
        {Request("MKCOL", "/store/dir/"), 405},
        {Request("MKCOL", "/store/missing/child/"), 409},
        {Request("MKCOL", "/store/new/"), 201},
        {Request("PUT", "/store/dir/big.bin", "Content-Length: 11\r\n"), 413},
        {Request("PUT", "/store/nowhere/f.bin", "Content-Length: 1\r\n"), 409},
        {Request("PUT", "/store/dir/f.bin", "Transfer-Encoding: chunked\r\n"), 411},
        {Request("DELETE", "/store/dir/file.bin"), 405},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Status(port, c.request), c.status) << c.request;
    EXPECT_TRUE(std::filesystem::is_directory(service.Root() + "/new"));
    EXPECT_FALSE(std::filesystem::exists(service.Root() + "/dir/big.bin"));
}

// An upload takes its name only once every byte came: one cut off keeps the stored file as it
// was and leaves nothing else in the folder; a whole one replaces it (204) or makes it (201).
TEST_F(StorageServiceTest, AnUploadIsStoredWholeOrNotAtAll)
{
    const std::uint16_t port = service.Port();
    const std::filesystem::path dir = service.Root() + "/dir";
    const auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            found.insert(entry.path().filename().string());
        return found;
    };
    const auto read = [&](const char* name) {
        std::ifstream in(dir / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::set<std::string> before = names();

    // Three of eight bytes, then the client goes: the service ends the connection.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    const std::string cut = Request("PUT", "/store/dir/file.bin", "Content-Length: 8\r\n") + "xyz";
    ASSERT_EQ(::send(fd, cut.data(), cut.size(), MSG_NOSIGNAL), static_cast<ssize_t>(cut.size()));
    ::shutdown(fd, SHUT_WR);
    char sink[256];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
    EXPECT_EQ(read("file.bin"), "abc");
    EXPECT_EQ(names(), before) << "nothing of the cut upload stays";

    EXPECT_EQ(
        Status(port, Request("PUT", "/store/dir/file.bin", "Content-Length: 5\r\n") + "hello"),
        204);
    EXPECT_EQ(read("file.bin"), "hello");
    EXPECT_EQ(Status(port, Request("PUT", "/store/dir/new.bin", "Content-Length: 2\r\n") + "hi"),
              201);
    EXPECT_EQ(read("new.bin"), "hi");
    std::set<std::string> after = before;
    after.insert("new.bin");
    EXPECT_EQ(names(), after);
}

// Every answer as it goes over the wire, and whether the connection stays open for the next
// request: each case sends its request with a GET of dir/file.bin behind it and half-closes, so
// the transcript ends either after the first answer (the service ended the connection) or after
// the second (it kept the connection and then saw the client leave).
TEST_F(StorageServiceTest, AnswersByteForByte)
{
    const std::uint16_t port = service.Port();
    std::ofstream(service.Root() + "/dir/old.bin") << "old";
    const std::string next = Request("GET", "/store/dir/file.bin");
    const std::string file = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n"
                             "Content-Type: application/octet-stream\r\n\r\nabc";
    const std::string planted = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n"
                                "Content-Type: application/octet-stream\r\n\r\nplanted";
    const auto closing = [](const char* status) {
        return std::string("HTTP/1.1 ") + status +
               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    };
    const auto open = [&](const char* status) {
        return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\n\r\n" + file;
    };
    struct Case {
        std::string request;
        std::string transcript;
        OrvServer::StorageFaults faults = {};
        std::optional<std::string> planted = std::nullopt;
    };
    const Case cases[] = {
        {"GET /store/dir/file.bin HTTP/1.1\r\nHost: x\r\n\r\n", closing("401 Unauthorized")},
        {"GET /store/dir/file.bin HTTP/1.1\r\nHost\r\n\r\n", closing("400 Bad Request")},
        {Request("GET", "/store/dir/file.bin", "Content-Length: 1x\r\n"),
         closing("400 Bad Request")},
        {Request("PUT", "/store/dir/f.bin", "Transfer-Encoding: chunked\r\n"),
         closing("411 Length Required")},
        {Request("GET", "/store/../x"), closing("400 Bad Request")},
        {Request("GET", "/store/dir/file.bin"), file + file},
        {Request("GET", "/store/dir/none.bin"), open("404 Not Found")},
        {Request("MKCOL", "/store/made/"), open("201 Created")},
        {Request("MKCOL", "/store/dir/"), open("405 Method Not Allowed")},
        {Request("MKCOL", "/store/missing/child/"), open("409 Conflict")},
        {Request("MKCOL", "/store/body/", "Content-Length: 1\r\n") + "x", closing("415 Status")},
        {Request("PUT", "/store/dir/put.bin", "Content-Length: 2\r\nExpect: 100-continue\r\n") +
             "hi",
         "HTTP/1.1 100 Continue\r\n\r\n" + open("201 Created")},
        {Request("PUT", "/store/dir/old.bin", "Content-Length: 3\r\n") + "new",
         open("204 No Content")},
        {Request("PUT", "/store/dir/big.bin", "Content-Length: 11\r\n"),
         closing("413 Payload Too Large")},
        {Request("PUT", "/store/nowhere/f.bin", "Content-Length: 1\r\n"), closing("409 Conflict")},
        {Request("DELETE", "/store/dir/file.bin"), closing("405 Method Not Allowed")},
        {Request("GET", "/store/dir/file.bin"), closing("507 Insufficient Storage"), {507}},
        {Request("GET", "/store/dir/file.bin"),
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Type: application/octet-stream\r\n\r\na",
         {0, 1}},
        // Planted, every GET answers alike (the one behind it too), whatever path it names.
        {Request("GET", "/store/../../etc/passwd"), planted + planted, {}, "planted"},
    };
    for (const Case& c : cases) {
        service.SetFaults(c.faults);
        OrvServer::PlantEveryStorageGet(c.planted);
        EXPECT_EQ(Transcript(port, c.request + next), c.transcript) << c.request;
    }
    OrvServer::PlantEveryStorageGet(std::nullopt);
    service.SetFaults({});
    EXPECT_TRUE(std::filesystem::is_directory(service.Root() + "/made"));
    EXPECT_FALSE(std::filesystem::exists(service.Root() + "/body"));
    std::ifstream put(service.Root() + "/dir/put.bin"), old(service.Root() + "/dir/old.bin");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(put), {}), "hi");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "new");
}

// A failed bind reports the errno through the one conversion: the Winsock number, whose text
// says what happened (not the Win32 number that happens to share errno's value).
TEST_F(StorageServiceTest, BindFailureIsTheWinsockCode)
{
    CStorageService second("", [](const std::string&) {});
    EXPECT_EQ(second.Start("127.0.0.1", service.Port()), HRESULT_FROM_WIN32(WSAEADDRINUSE));
    EXPECT_EQ(second.Start("10.0.0.1", 0), HRESULT_FROM_WIN32(WSAEADDRNOTAVAIL));
    EXPECT_EQ(second.Start("localhost", 0), E_INVALIDARG); // names are resolved by the caller
}

// "::1" is served as well as 127.0.0.1, with the address in brackets in the base URL.
TEST_F(StorageServiceTest, ServesIPv6Loopback)
{
    CStorageService v6("", [](const std::string&) {});
    const HRESULT hr = v6.Start("::1", 0);
    if (hr == HRESULT_FROM_WIN32(WSAEADDRNOTAVAIL) || hr == HRESULT_FROM_WIN32(WSAEAFNOSUPPORT))
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(v6.BaseUrl(), "http://[::1]:" + std::to_string(v6.Port()) + "/store");
}

TEST_F(StorageServiceTest, RootIsRemovedWithATemporaryService)
{
    std::string root;
    {
        CStorageService temporary("", [](const std::string&) {});
        root = temporary.Root();
        ASSERT_TRUE(std::filesystem::is_directory(root));
    }
    EXPECT_FALSE(std::filesystem::exists(root));
}

} // namespace
