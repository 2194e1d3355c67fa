/*
 * Converts between raw bytes and Base64 text through a 64-character alphabet and a 256-entry
 * reverse table built at compile time. Encoding packs each three bytes into a 24-bit group, emits
 * four alphabet characters, and pads a short tail with "=". Decoding gathers six bits per alphabet
 * character, skips every other byte, and emits three bytes per four characters. Both build into a
 * local string and move it out only on success, so a failure leaves the output untouched.
 */
#include "sdk/protocol/Base64.h"

#include <array>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

namespace Protocol {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kSkip = -1;

constexpr std::array<std::int8_t, 256> MakeDecodeTable()
{
    std::array<std::int8_t, 256> table{};
    // Every byte outside the alphabet, "=" and line breaks included, maps to kSkip so the decoder
    // passes over it.
    table.fill(kSkip);
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr std::array<std::int8_t, 256> kDecode = MakeDecodeTable();

char Sextet(std::uint32_t group, int shift)
{
    // The 0x3F mask keeps one 6-bit index into the alphabet.
    return kAlphabet[(group >> shift) & 0x3F];
}

char Octet(std::uint32_t group, int shift)
{
    return static_cast<char>((group >> shift) & 0xFF);
}

std::uint32_t At(std::string_view bytes, std::size_t i)
{
    return static_cast<unsigned char>(bytes[i]);
}

} // namespace

HRESULT Base64Encode(std::string_view bytes, std::string& text)
{
    // The text is 4/3 of the bytes: refuse a size whose text length would not fit in size_t.
    if (bytes.size() / 3 > (text.max_size() - 4) / 4) {
        return E_OUTOFMEMORY;
    }
    try {
        std::string out;
        // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
        out.reserve((bytes.size() + 2) / 3 * 4);
        std::size_t i = 0;
        for (; i + 3 <= bytes.size(); i += 3) {
            const std::uint32_t group =
                At(bytes, i) << 16 | At(bytes, i + 1) << 8 | At(bytes, i + 2);
            out += {Sextet(group, 18), Sextet(group, 12), Sextet(group, 6), Sextet(group, 0)};
        }
        const std::size_t rest = bytes.size() - i;
        if (rest == 1) {
            // Example: the single byte 0xFF gives group 0xFF0000, sextets 63 and 48, so the text
            // is "/w==".
            const std::uint32_t group = At(bytes, i) << 16;
            out += {Sextet(group, 18), Sextet(group, 12), '=', '='};
        } else if (rest == 2) {
            const std::uint32_t group = At(bytes, i) << 16 | At(bytes, i + 1) << 8;
            out += {Sextet(group, 18), Sextet(group, 12), Sextet(group, 6), '='};
        }
        text = std::move(out);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT Base64Decode(std::string_view text, std::string& bytes)
{
    try {
        // Decoded into a buffer of our own: `text` may view `bytes`.
        std::string out;
        // The +2 covers a final two or three characters, which add at most two bytes beyond the
        // whole groups.
        out.reserve(text.size() / 4 * 3 + 2);
        std::uint32_t group = 0;
        int count = 0;
        for (const char c : text) {
            const std::int8_t value = kDecode[static_cast<unsigned char>(c)];
            if (value == kSkip) {
                continue;
            }
            group = group << 6 | static_cast<std::uint32_t>(value);
            if (++count == 4) {
                out += {Octet(group, 16), Octet(group, 8), Octet(group, 0)};
                group = 0;
                count = 0;
            }
        }
        if (count == 1) {
            return E_FAIL; // six bits cannot make a byte: the text was cut or is not Base64
        }
        if (count == 2) {
            // Two characters hold 12 bits: the shift of 4 drops the low padding bits and leaves
            // the byte.
            out += Octet(group, 4);
        } else if (count == 3) {
            // Three characters hold 18 bits: two bytes at shifts 10 and 2, with the low 2 bits
            // dropped.
            out += {Octet(group, 10), Octet(group, 2)};
        }
        bytes = std::move(out);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace Protocol
