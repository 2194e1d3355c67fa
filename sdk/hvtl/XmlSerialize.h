// Records that list their fields once and get both reading and writing from that list.
//
//   class CMASResponseRegist : public HVTL::CXmlRecord<CMASResponseRegist> {
//   public:
//       std::int32_t Result = 0;
//       std::string SessionID;                                 // text8
//       std::map<std::int32_t, std::int32_t> SendLimitPerSecond;
//
//       static constexpr auto XmlFields()
//       {
//           return std::tuple(
//               HVTL::XmlField("Result", &CMASResponseRegist::Result),
//               HVTL::XmlField("SessionID", &CMASResponseRegist::SessionID),
//               HVTL::XmlKeyedField("SendLimitPerSecond", "msgType",
//                                   &CMASResponseRegist::SendLimitPerSecond));
//       }
//   };
//
// The list order is the write order; reading offers each child element to the fields in that
// order and the first whose name matches (exactly, case-sensitive) takes it. The member's type
// picks the form:
//
//   std::int32_t, std::uint32_t, std::uint16_t,   <Name>decimal</Name>, always written, even 0
//   std::int64_t, std::uint64_t
//   std::string (text8)                           narrow text in the thread's codeset, UTF-8
//                                                 on the wire
//   std::u16string (textW)                        UTF-16, UTF-8 on the wire
//   std::vector<scalar>                           one <Name> per entry; reading appends
//   a record (derives from IXmlSerializable)      <Name> holding the record's own fields
//   std::vector<record>                           one such element per entry; reading appends
//   std::map<scalar, scalar> (XmlKeyedField)      <Name key="k">v</Name> per entry in map
//                                                 order; reading sets the key's entry, a later
//                                                 occurrence of a key replacing the earlier
//
// Reading leaves an absent field at its constructed value, keeps the last occurrence of a
// scalar present twice, and skips unknown elements with their content. Records used in
// vectors must be default-constructible with their initial values. A record with exactly
// another record's fields derives from that record and inherits its list and Serialize.
#pragma once

#include "platform/text/CodePage.h"
#include "sdk/hvtl/CXmlArchive.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace HVTL {

// Number conversions of field text, base 10, as the C library's strtol family (for 32-bit
// long) does them: leading ASCII whitespace is skipped, one optional sign is taken, then the
// leading digits; whatever follows is ignored and text without digits reads as 0.
// Out-of-range values saturate. The unsigned conversions accept a minus sign and negate the
// value in their own width, as strtoul does ("-1" reads as 4294967295), saturating to the
// maximum when the magnitude itself is out of range. The 16-bit conversion keeps the low 16
// bits of the unsigned 32-bit result ("70000" reads as 4464, "-1" as 65535).
namespace XmlValue {

std::int32_t ParseInt32(std::string_view text);
std::uint32_t ParseUInt32(std::string_view text);
std::uint16_t ParseUInt16(std::string_view text);
std::int64_t ParseInt64(std::string_view text);
std::uint64_t ParseUInt64(std::string_view text);

} // namespace XmlValue

// One entry of a record's field list. Build it with XmlField or XmlKeyedField.
template <class Record, class Member> struct XmlFieldDesc {
    const char* name;
    Member Record::*member;
    const char* keyAttribute; // keyed collections only, else nullptr
};

namespace XmlDetail {

template <class T>
inline constexpr bool IsCharType =
    std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> ||
    std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
    std::is_same_v<T, char32_t>;

template <class T>
concept Number = std::is_integral_v<T> && !std::is_same_v<T, bool> && !IsCharType<T> &&
                 (sizeof(T) == 4 || sizeof(T) == 8 || (sizeof(T) == 2 && std::is_unsigned_v<T>));

template <class T>
concept Text = std::is_same_v<T, std::string> || std::is_same_v<T, std::u16string>;

template <class T>
concept Scalar = Number<T> || Text<T>;

template <class T>
concept Record = std::is_base_of_v<IXmlSerializable, T>;

template <class T> struct IsVector : std::false_type {
};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {
};

template <class T> struct IsMap : std::false_type {
};
template <class K, class V, class C, class A> struct IsMap<std::map<K, V, C, A>> : std::true_type {
};

template <class T>
inline constexpr bool IsFieldType = [] {
    if constexpr (Scalar<T> || Record<T>) {
        return true;
    } else if constexpr (IsVector<T>::value) {
        return Scalar<typename T::value_type> || Record<typename T::value_type>;
    } else if constexpr (IsMap<T>::value) {
        return Scalar<typename T::key_type> && Scalar<typename T::mapped_type>;
    } else {
        return false;
    }
}();

// Room for one formatted value: numbers go into `number`, converted text into `text`.
struct Scratch {
    char number[24];
    std::string text;
};

template <Number T> void Parse(std::string_view utf8, T& value)
{
    if constexpr (sizeof(T) == 2) {
        value = XmlValue::ParseUInt16(utf8);
    } else if constexpr (sizeof(T) == 4) {
        if constexpr (std::is_signed_v<T>) {
            value = XmlValue::ParseInt32(utf8);
        } else {
            value = XmlValue::ParseUInt32(utf8);
        }
    } else if constexpr (std::is_signed_v<T>) {
        value = XmlValue::ParseInt64(utf8);
    } else {
        value = XmlValue::ParseUInt64(utf8);
    }
}

inline void Parse(std::string_view utf8, std::string& value)
{
    value = Platform::Utf8ToNarrow(utf8);
}

inline void Parse(std::string_view utf8, std::u16string& value)
{
    value = Platform::Utf8ToUtf16(utf8);
}

template <Number T> std::string_view Format(T value, Scratch& scratch)
{
    const auto result =
        std::to_chars(scratch.number, scratch.number + sizeof scratch.number, value);
    return std::string_view(scratch.number, static_cast<std::size_t>(result.ptr - scratch.number));
}

inline std::string_view Format(const std::string& value, Scratch& scratch)
{
    if (Platform::NarrowIsUtf8()) {
        return value; // already the wire form: no copy
    }
    scratch.text = Platform::NarrowToUtf8(value);
    return scratch.text;
}

inline std::string_view Format(const std::u16string& value, Scratch& scratch)
{
    scratch.text = Platform::Utf16ToUtf8(value);
    return scratch.text;
}

template <class T> HRESULT ReadValue(CXmlReader& reader, T& value)
{
    if constexpr (Record<T>) {
        return reader.ReadRecord(value);
    } else {
        std::string_view text;
        const HRESULT hr = reader.ReadElementValue(&text);
        if (SUCCEEDED(hr)) {
            Parse(text, value);
        }
        return hr;
    }
}

template <class M> HRESULT ReadField(CXmlReader& reader, const char* keyAttribute, M& member)
{
    if constexpr (IsVector<M>::value) {
        typename M::value_type item{};
        const HRESULT hr = ReadValue(reader, item);
        if (SUCCEEDED(hr)) {
            member.push_back(std::move(item));
        }
        return hr;
    } else if constexpr (IsMap<M>::value) {
        std::string_view keyText;
        HRESULT hr = reader.ReadAttribute(keyAttribute, &keyText);
        if (FAILED(hr)) {
            return hr;
        }
        typename M::key_type key{};
        Parse(keyText, key);
        typename M::mapped_type value{};
        hr = ReadValue(reader, value);
        if (SUCCEEDED(hr)) {
            member.insert_or_assign(std::move(key), std::move(value));
        }
        return hr;
    } else {
        return ReadValue(reader, member);
    }
}

template <class T>
HRESULT WriteValue(CXmlWriter& writer, const char* name, T& value, Scratch& scratch)
{
    if constexpr (Record<T>) {
        return writer.WriteRecord(name, value);
    } else {
        return writer.WriteElement(name, Format(value, scratch));
    }
}

template <class M>
HRESULT WriteField(CXmlWriter& writer, const char* name, const char* keyAttribute, M& member)
{
    Scratch scratch;
    if constexpr (IsVector<M>::value) {
        for (auto& item : member) {
            const HRESULT hr = WriteValue(writer, name, item, scratch);
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    } else if constexpr (IsMap<M>::value) {
        Scratch keyScratch;
        for (const auto& [key, value] : member) {
            const HRESULT hr = writer.WriteElement(name, keyAttribute, Format(key, keyScratch),
                                                   Format(value, scratch));
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    } else {
        return WriteValue(writer, name, member, scratch);
    }
}

// One step of the write fold: false once a field failed.
template <class R, class Field>
bool WriteNext(R& record, const Field& field, CXmlWriter& writer, HRESULT* hr)
{
    *hr = WriteField(writer, field.name, field.keyAttribute, record.*(field.member));
    return SUCCEEDED(*hr);
}

// One step of the read fold: true when this field takes the element.
template <class R, class Field>
bool ReadIfNamed(R& record, const Field& field, std::string_view name, CXmlReader& reader,
                 HRESULT* hr)
{
    if (name != field.name) {
        return false;
    }
    *hr = ReadField(reader, field.keyAttribute, record.*(field.member));
    return true;
}

} // namespace XmlDetail

// A field written as elements named `name` (every form except the keyed collection).
template <class Record, class Member>
constexpr XmlFieldDesc<Record, Member> XmlField(const char* name, Member Record::*member)
{
    static_assert(!XmlDetail::IsMap<Member>::value, "a map needs XmlKeyedField");
    static_assert(XmlDetail::IsFieldType<Member>, "not a field type; see XmlSerialize.h");
    return {name, member, nullptr};
}

// A keyed collection: one element `name` per entry, the key in attribute `keyAttribute`.
template <class Record, class Key, class Value, class Compare, class Alloc>
constexpr XmlFieldDesc<Record, std::map<Key, Value, Compare, Alloc>>
XmlKeyedField(const char* name, const char* keyAttribute,
              std::map<Key, Value, Compare, Alloc> Record::*member)
{
    static_assert(XmlDetail::Scalar<Key> && XmlDetail::Scalar<Value>,
                  "keys and values of a keyed collection are numbers or texts");
    return {name, member, keyAttribute};
}

// The serialize operation over a field list (see IXmlSerializable::Serialize).
template <class R, class... Fields>
HRESULT SerializeXmlFields(R& record, const std::tuple<Fields...>& fields, XmlMode mode,
                           std::string_view name, CXmlReader* reader, CXmlWriter* writer)
{
    if (mode == XML_MODE_WRITE) {
        if (writer == nullptr) {
            return E_POINTER;
        }
        HRESULT hr = S_OK;
        // && stops at the first failing field.
        std::apply(
            [&](const auto&... field) {
                (void)(XmlDetail::WriteNext(record, field, *writer, &hr) && ...);
            },
            fields);
        return hr;
    }
    if (mode == XML_MODE_READ) {
        if (reader == nullptr) {
            return E_POINTER;
        }
        HRESULT hr = S_OK;
        // || stops at the first field that takes the element.
        const bool handled = std::apply(
            [&](const auto&... field) {
                return (XmlDetail::ReadIfNamed(record, field, name, *reader, &hr) || ...);
            },
            fields);
        return handled ? hr : reader->SkipElement();
    }
    return E_INVALIDARG;
}

// Base of a record with a field list: Derived provides `static constexpr auto XmlFields()`
// returning a std::tuple of XmlField / XmlKeyedField entries.
template <class Derived> class CXmlRecord : public IXmlSerializable {
public:
    HRESULT Serialize(XmlMode mode, std::string_view name, CXmlReader* reader,
                      CXmlWriter* writer) override
    {
        static constexpr auto kFields = Derived::XmlFields();
        return SerializeXmlFields(static_cast<Derived&>(*this), kFields, mode, name, reader,
                                  writer);
    }

    // The base holds no state; this lets a record default its own comparison.
    bool operator==(const CXmlRecord&) const { return true; }
};

} // namespace HVTL
