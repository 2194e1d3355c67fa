// The field cipher against reference values made by the openssl command line
// (tests/data/cipher/make_vectors.sh), never by the code under test.
#include "sdk/protocol/Base64.h"
#include "sdk/protocol/FieldCipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <latch>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Protocol::DecryptAndSplit;
using Protocol::DecryptField;
using Protocol::EncryptField;
using Protocol::NTE_BAD_DATA;
using Tokens = std::vector<std::string>;

constexpr const char* kUnchanged = "left as it was";

std::string FromHex(const std::string& hex)
{
    if (hex == "-") {
        return {};
    }
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

std::vector<std::vector<std::string>> ReadRows(const char* file)
{
    const std::string path = std::string(ORVMSG_TEST_DATA_DIR) + "/cipher/" + file;
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string field; fields >> field;) {
            row.push_back(field);
        }
        rows.push_back(row);
    }
    return rows;
}

struct Vector {
    std::string name;
    std::string pass;
    std::string plain;
    std::string encoded;
};

struct Vectors {
    std::vector<Vector> all;
    std::string wrongPass;

    const Vector& Named(const std::string& name) const
    {
        for (const Vector& v : all) {
            if (v.name == name) {
                return v;
            }
        }
        throw std::runtime_error("no vector " + name);
    }
};

const Vectors& Committed()
{
    static const Vectors vectors = [] {
        Vectors v;
        for (const auto& row : ReadRows("vectors.txt")) {
            if (row.size() == 2 && row[0] == "wrong") {
                v.wrongPass = FromHex(row[1]);
            } else if (row.size() == 4) {
                v.all.push_back({row[0], FromHex(row[1]), FromHex(row[2]), row[3]});
            }
        }
        return v;
    }();
    return vectors;
}

// Every reference vector, forwards and then backwards: each value follows one of another
// length (and, across vectors, another pass phrase), which a cipher object keeping state
// between values must not mind.
std::vector<const Vector*> TwiceThrough()
{
    std::vector<const Vector*> order;
    for (const Vector& v : Committed().all)
        order.push_back(&v);
    for (auto it = Committed().all.rbegin(); it != Committed().all.rend(); ++it)
        order.push_back(&*it);
    return order;
}

TEST(FieldCipher, MatchesCommittedVectorsBothWays)
{
    ASSERT_GE(Committed().all.size(), 10u);
    for (const Vector& v : Committed().all) {
        SCOPED_TRACE(v.name);
        std::string encoded = kUnchanged;
        ASSERT_EQ(EncryptField(v.pass, v.plain, encoded), S_OK);
        EXPECT_EQ(encoded, v.encoded);

        std::string plain = kUnchanged;
        ASSERT_EQ(DecryptField(v.pass, v.encoded, plain), S_OK);
        EXPECT_EQ(plain, v.plain); // embedded zero bytes included
    }
}

// More than one MiB crosses the pieces EVP is fed in: a piece boundary that restarted the
// chain or dropped bytes would change the length or the last blocks.
TEST(FieldCipher, LongValueCrossesPieceBoundaries)
{
    const auto rows = ReadRows("huge.txt");
    ASSERT_EQ(rows.size(), 1u);
    const std::vector<std::string>& row = rows[0];
    ASSERT_EQ(row.size(), 6u);
    std::string plain;
    const int lines = std::stoi(row[2]);
    for (int i = 1; i <= lines; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "line %06d\n", i);
        plain += line;
    }
    ASSERT_GT(plain.size(), std::size_t{1} << 20);

    std::string encoded;
    ASSERT_EQ(EncryptField(FromHex(row[1]), plain, encoded), S_OK);
    EXPECT_EQ(encoded.size(), std::stoul(row[3]));
    EXPECT_EQ(encoded.substr(0, 64), row[4]);
    EXPECT_EQ(encoded.substr(encoded.size() - 64), row[5]);

    std::string back;
    ASSERT_EQ(DecryptField(FromHex(row[1]), encoded, back), S_OK);
    EXPECT_TRUE(back == plain);
}

// A cipher object keeps its key across values: every value must restart the chain at the zero
// IV, also after a value that ended in a partial block, one of more than a MiB, or a change
// of pass phrase.
TEST(FieldCipher, CipherObjectMatchesPerCallCipher)
{
    Protocol::CFieldCipher cipher;
    std::string encoded = kUnchanged;
    EXPECT_EQ(cipher.Encrypt("01012345678", encoded), E_UNEXPECTED);
    EXPECT_EQ(encoded, kUnchanged);

    const std::string big(std::size_t{3} << 19, 'x'); // 1.5 MiB: crosses a piece boundary

    std::string pass;
    for (const Vector* v : TwiceThrough()) {
        SCOPED_TRACE(v->name);
        if (v->pass != pass) {
            ASSERT_EQ(cipher.SetPassPhrase(v->pass), S_OK);
            pass = v->pass;
            std::string value;
            ASSERT_EQ(cipher.Encrypt(big, value), S_OK);
            std::string expected;
            ASSERT_EQ(EncryptField(pass, big, expected), S_OK);
            EXPECT_TRUE(value == expected);
        }
        ASSERT_EQ(cipher.Encrypt(v->plain, encoded), S_OK);
        EXPECT_EQ(encoded, v->encoded);
    }

    // The plain text may view the output string.
    const Vector& korean = Committed().Named("korean");
    ASSERT_EQ(cipher.SetPassPhrase(korean.pass), S_OK);
    std::string field = korean.plain;
    ASSERT_EQ(cipher.Encrypt(field, field), S_OK);
    EXPECT_EQ(field, korean.encoded);
}

TEST(FieldCipher, WrongPassPhraseFailsAndLeavesOutputs)
{
    ASSERT_FALSE(Committed().wrongPass.empty());
    for (const Vector& v : Committed().all) {
        SCOPED_TRACE(v.name);
        std::string plain = kUnchanged;
        EXPECT_EQ(DecryptField(Committed().wrongPass, v.encoded, plain), NTE_BAD_DATA);
        EXPECT_EQ(plain, kUnchanged);

        Tokens tokens{"kept"};
        EXPECT_EQ(DecryptAndSplit(Committed().wrongPass, v.encoded, tokens), NTE_BAD_DATA);
        EXPECT_EQ(tokens, Tokens{"kept"});
    }
}

// Mail-style line breaks, spaces, stray punctuation and missing padding all fall outside the
// alphabet and are skipped.
TEST(FieldCipher, SkipsCharactersOutsideTheAlphabet)
{
    const Vector& v = Committed().Named("long");
    std::string wrapped;
    for (std::size_t i = 0; i < v.encoded.size(); i += 76) {
        wrapped += v.encoded.substr(i, 76) + "\r\n";
    }
    std::string noisy;
    for (const char c : Committed().Named("sixteen").encoded) {
        noisy += c;
        noisy += (c == '=') ? "" : " \t*";
    }
    std::string unpadded = Committed().Named("phone").encoded;
    unpadded.erase(unpadded.find('='));

    const struct {
        const char* name;
        std::string encoded;
        const Vector& expected;
    } cases[] = {
        {"76-column lines", wrapped, v},
        {"spaces, tabs and stars", noisy, Committed().Named("sixteen")},
        {"no padding", unpadded, Committed().Named("phone")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string plain;
        ASSERT_EQ(DecryptField(c.expected.pass, c.encoded, plain), S_OK);
        EXPECT_EQ(plain, c.expected.plain);
    }
}

TEST(FieldCipher, BadCipherTextFailsCleanly)
{
    const Vector& phone = Committed().Named("phone"); // 22 alphabet characters, 16 bytes
    const Vector& sixteen = Committed().Named("sixteen");
    const struct {
        const char* name;
        std::string encoded;
        HRESULT expected;
    } cases[] = {
        {"empty", "", NTE_BAD_DATA},
        {"only line breaks and padding", "\r\n==\r\n", NTE_BAD_DATA},
        {"no alphabet character at all", "!!!@@@###$$$%%%", NTE_BAD_DATA},
        {"one character left over", phone.encoded.substr(0, 21), E_FAIL},
        {"one character", "Q", E_FAIL},
        {"three bytes", "QUJD", NTE_BAD_DATA},
        {"block cut short", phone.encoded.substr(0, 20), NTE_BAD_DATA},
        {"one block of two", sixteen.encoded.substr(0, 22), NTE_BAD_DATA}, // bad padding
        {"a block and a byte", sixteen.encoded.substr(0, 24), NTE_BAD_DATA},
    };
    // The cipher object fails the same way, and a failure in the middle of a value (bad
    // padding) leaves it able to read the next one.
    Protocol::CFieldCipher cipher;
    ASSERT_EQ(cipher.SetPassPhrase(phone.pass), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string plain = kUnchanged;
        EXPECT_EQ(DecryptField(phone.pass, c.encoded, plain), c.expected);
        EXPECT_EQ(plain, kUnchanged);
        EXPECT_EQ(cipher.Decrypt(c.encoded, plain), c.expected);
        EXPECT_EQ(plain, kUnchanged);
        ASSERT_EQ(cipher.Decrypt(phone.encoded, plain), S_OK);
        EXPECT_EQ(plain, phone.plain);
    }
}

// Deciphering with a kept key reads every reference value, in any order and across changes of
// pass phrase, in place too; without a key it fails and writes nothing.
TEST(FieldCipher, CipherObjectDeciphersEveryValue)
{
    Protocol::CFieldCipher cipher;
    std::string plain = kUnchanged;
    EXPECT_EQ(cipher.Decrypt(Committed().Named("phone").encoded, plain), E_UNEXPECTED);
    EXPECT_EQ(plain, kUnchanged);

    std::string pass;
    bool first = true;
    for (const Vector* v : TwiceThrough()) {
        SCOPED_TRACE(v->name);
        if (first || v->pass != pass) {
            ASSERT_EQ(cipher.SetPassPhrase(v->pass), S_OK);
            pass = v->pass;
            first = false;
        }
        ASSERT_EQ(cipher.Decrypt(v->encoded, plain), S_OK);
        EXPECT_TRUE(plain == v->plain);
        std::string field = v->encoded;
        ASSERT_EQ(cipher.Decrypt(field, field), S_OK);
        EXPECT_TRUE(field == v->plain);
        std::string encoded;
        ASSERT_EQ(cipher.Encrypt(v->plain, encoded), S_OK); // both directions on one key
        EXPECT_EQ(encoded, v->encoded);
    }
    ASSERT_EQ(cipher.SetPassPhrase(Committed().wrongPass), S_OK);
    plain = kUnchanged;
    EXPECT_EQ(cipher.Decrypt(Committed().Named("phone").encoded, plain), NTE_BAD_DATA);
    EXPECT_EQ(plain, kUnchanged);
}

// The flows decipher a field in place: the input views the output string.
TEST(FieldCipher, InputMayBeTheOutputString)
{
    const Vector& v = Committed().Named("korean");
    std::string field = v.encoded;
    ASSERT_EQ(DecryptField(v.pass, field, field), S_OK);
    EXPECT_EQ(field, v.plain);
    ASSERT_EQ(EncryptField(v.pass, field, field), S_OK);
    EXPECT_EQ(field, v.encoded);

    std::string damaged = v.encoded.substr(0, 20);
    EXPECT_EQ(DecryptField(v.pass, damaged, damaged), NTE_BAD_DATA);
    EXPECT_EQ(damaged, v.encoded.substr(0, 20));
}

TEST(FieldCipher, DecryptAndSplitReadsStorageTickets)
{
    const struct {
        const char* vector;
        Tokens expected;
    } cases[] = {
        {"ticket", {"a", "b", "123", "/x/y.pcm"}},
        {"ticket_url", {"http://127.0.0.1:8080/dav", "user:secret", "1048576", "/20240131/v.pcm"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vector);
        const Vector& v = Committed().Named(c.vector);
        EXPECT_EQ(v.pass, Protocol::kStoragePassPhrase);
        Tokens tokens{"stale"};
        ASSERT_EQ(DecryptAndSplit(Protocol::kStoragePassPhrase, v.encoded, tokens), S_OK);
        EXPECT_EQ(tokens, c.expected);
    }

    // Deciphers, but holds no "|": nothing to split, the call still succeeds.
    const Vector& phone = Committed().Named("phone");
    Tokens tokens{"kept"};
    EXPECT_EQ(DecryptAndSplit(phone.pass, phone.encoded, tokens), S_FALSE);
    EXPECT_EQ(tokens, Tokens{"kept"});
}

TEST(FieldCipher, SplitRules)
{
    const struct {
        const char* plain;
        HRESULT expected;
        Tokens tokens;
    } cases[] = {
        {"a|b|7|c", S_OK, {"a", "b", "7", "c"}},
        {"a||b|7|c", S_OK, {"a", "b", "7", "c"}},
        {"||a|b|||7||c||", S_OK, {"a", "b", "7", "c"}},
        {"a|b|7|c|extra", S_OK, {"a", "b", "7", "c", "extra"}},
        {"a|", S_OK, {"a"}},
        {"||", S_OK, {}},
        {"|a|b", S_OK, {"a", "b"}},
        {"|abc", S_FALSE, {"kept"}}, // the only "|" is the first character
        {"abc", S_FALSE, {"kept"}},
        {"|", S_FALSE, {"kept"}},
        {"", S_FALSE, {"kept"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        Tokens tokens{"kept"};
        EXPECT_EQ(Protocol::SplitFieldTokens(c.plain, tokens), c.expected);
        EXPECT_EQ(tokens, c.tokens);
    }
}

// RFC 4648 section 10, both ways, and every byte value through a round trip.
TEST(Base64, Rfc4648Vectors)
{
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string text = kUnchanged;
        ASSERT_EQ(Protocol::Base64Encode(c.bytes, text), S_OK);
        EXPECT_EQ(text, c.text);
        std::string bytes = kUnchanged;
        ASSERT_EQ(Protocol::Base64Decode(c.text, bytes), S_OK);
        EXPECT_EQ(bytes, c.bytes);
    }

    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    std::string text;
    ASSERT_EQ(Protocol::Base64Encode(all, text), S_OK);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                     "0123456789+/="),
              std::string::npos); // no line breaks however long
    std::string back;
    ASSERT_EQ(Protocol::Base64Decode(text, back), S_OK);
    EXPECT_EQ(back, all);
}

// Sessions encipher on caller threads and decipher on pool threads at the same time.
TEST(FieldCipher, ManyThreadsAtOnce)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::latch start(kThreads);
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                const auto& all = Committed().all;
                const Vector& v = all[static_cast<std::size_t>(t + round) % all.size()];
                std::string encoded;
                std::string plain;
                if (FAILED(EncryptField(v.pass, v.plain, encoded)) || encoded != v.encoded ||
                    FAILED(DecryptField(v.pass, v.encoded, plain)) || plain != v.plain) {
                    ++mismatches[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

} // namespace
