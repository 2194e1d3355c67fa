/*
 * Runs a registration script in three stages: the text is cut into tokens with %NAME% replaced,
 * the tokens are parsed into a tree of ScriptKey under each ScriptRoot, and only a script that
 * parses whole is applied to key trees. RunScript opens a CHiveWriter for each hive the roots map
 * to, machine before user, and records each hive's text form. It then lets Apply register or
 * unregister into the writers' roots and saves only the hives whose text form changed. ApplyScript
 * does the same parse and Apply on trees the caller passes, with no files or locks.
 */
#include "platform/registry/Registrar.h"

#include "platform/comlite/NoThrow.h"
#include "platform/registry/Hive.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <new>
#include <optional>

namespace Platform::Registry {
namespace {

using Detail::EqualNoCase;
using Detail::Key;

// ---- Tokens -------------------------------------------------------------------------------

enum class TokenKind { OpenBrace, CloseBrace, Equals, Word, Quoted };

// Tokenize runs Replace only for words and quoted texts, so a punctuation token keeps an empty
// text.
struct Token {
    TokenKind kind;
    std::string text; // words and quoted texts, %NAME% already replaced
};

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// %NAME% from the list (names without regard to case), %% as one %. False for an unknown
// name or a lone %.
bool Replace(std::string_view text, const Replacements& replacements, std::string* out)
{
    // The result is built apart and stored only on success, so a false answer leaves *out as it
    // was.
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result += text[i];
            continue;
        }
        // The next % closes the name. For "a%MODULE%b" with MODULE replaced by "x", close is 8,
        // the name is "MODULE", and the loop goes on after it with "b", giving "axb".
        const std::size_t close = text.find('%', i + 1);
        if (close == std::string_view::npos)
            return false;
        const std::string_view name = text.substr(i + 1, close - i - 1);
        // "%%" gives an empty name between the two signs, which stands for one %.
        if (name.empty()) {
            result += '%';
        } else {
            const auto it = std::find_if(replacements.begin(), replacements.end(),
                                         [&](const auto& r) { return EqualNoCase(r.first, name); });
            if (it == replacements.end())
                return false;
            // The replacement is taken as it is: a module path with a quote or a % in it
            // cannot change the script's meaning.
            result += it->second;
        }
        // This points at the closing %; the loop's ++i then moves past it.
        i = close;
    }
    *out = std::move(result);
    return true;
}

// Whitespace separates words; a lone {, } or = is punctuation, so a key named
// "{3C47...}" is one word. Quoted texts use '' for a quote.
bool Tokenize(std::string_view script, const Replacements& replacements, std::vector<Token>* tokens)
{
    std::size_t i = 0;
    while (i < script.size()) {
        if (IsSpace(script[i])) {
            ++i;
            continue;
        }
        Token token;
        std::string raw;
        // Inside quotes a doubled quote is one quote, so 'it''s' gives it's. A quoted '{' is a
        // Quoted token, never punctuation.
        if (script[i] == '\'') {
            token.kind = TokenKind::Quoted;
            for (++i;; ++i) {
                if (i >= script.size())
                    return false; // unterminated text
                if (script[i] == '\'') {
                    if (i + 1 < script.size() && script[i + 1] == '\'') {
                        raw += '\'';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                raw += script[i];
            }
        } else {
            // A word runs to the next whitespace, so "Name=x" or "Key{" is one word; {, } and =
            // count as punctuation only when whitespace stands on both sides.
            const std::size_t start = i;
            while (i < script.size() && !IsSpace(script[i]))
                ++i;
            raw = script.substr(start, i - start);
            if (raw == "{")
                token.kind = TokenKind::OpenBrace;
            else if (raw == "}")
                token.kind = TokenKind::CloseBrace;
            else if (raw == "=")
                token.kind = TokenKind::Equals;
            else if (raw.find('\'') != std::string::npos)
                return false; // a quote glued to a word: "Name='x'" is not this grammar
            else
                token.kind = TokenKind::Word;
        }
        // Replacing after the token is cut means a replaced text holding spaces, braces or quotes
        // can never split or end a token.
        if ((token.kind == TokenKind::Word || token.kind == TokenKind::Quoted) &&
            !Replace(raw, replacements, &token.text))
            return false;
        tokens->push_back(std::move(token));
    }
    return true;
}

// ---- The parsed script --------------------------------------------------------------------

struct ScriptKey {
    std::string name;
    bool noRemove = false;
    bool forceRemove = false;
    std::optional<Value> defaultValue;
    std::vector<Value> values;
    std::vector<ScriptKey> subkeys;
};

struct ScriptRoot {
    Root root;
    std::vector<ScriptKey> keys;
};

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    // Each top-level item is a root name, an opening brace and a body at depth 1. On failure,
    // roots may already hold earlier roots; both callers then drop it.
    bool Parse(std::vector<ScriptRoot>* roots)
    {
        while (pos_ < tokens_.size()) {
            ScriptRoot root;
            if (!ParseRootName(&root.root) || !Expect(TokenKind::OpenBrace) ||
                !ParseBody(&root.keys, 1))
                return false;
            roots->push_back(std::move(root));
        }
        return true;
    }

private:
    // Null past the last token; every caller checks for it before reading kind or text.
    const Token* Peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }

    bool Expect(TokenKind kind)
    {
        if (Peek() == nullptr || Peek()->kind != kind)
            return false;
        ++pos_;
        return true;
    }

    bool ParseRootName(Root* root)
    {
        const Token* token = Peek();
        if (token == nullptr || token->kind != TokenKind::Word)
            return false;
        const std::string& t = token->text;
        // A root is named in its short or long form, without regard to case.
        if (EqualNoCase(t, "HKCR") || EqualNoCase(t, "HKEY_CLASSES_ROOT"))
            *root = Root::HKCR;
        else if (EqualNoCase(t, "HKCU") || EqualNoCase(t, "HKEY_CURRENT_USER"))
            *root = Root::HKCU;
        else if (EqualNoCase(t, "HKLM") || EqualNoCase(t, "HKEY_LOCAL_MACHINE"))
            *root = Root::HKLM;
        else
            return false;
        ++pos_;
        return true;
    }

    // A name: a word or a quoted text.
    bool ParseName(std::string* name)
    {
        const Token* token = Peek();
        if (token == nullptr ||
            (token->kind != TokenKind::Word && token->kind != TokenKind::Quoted))
            return false;
        *name = token->text;
        ++pos_;
        return true;
    }

    // "s 'text'" or "d 'number'" (decimal, or hex after 0x).
    bool ParseTypedValue(Value* value)
    {
        const Token* type = Peek();
        if (type == nullptr || type->kind != TokenKind::Word)
            return false;
        const bool isString = EqualNoCase(type->text, "s");
        if (!isString && !EqualNoCase(type->text, "d"))
            return false;
        ++pos_;
        const Token* text = Peek();
        if (text == nullptr || text->kind != TokenKind::Quoted)
            return false;
        ++pos_;
        if (isString) {
            value->type = ValueType::String;
            value->text = text->text;
            return true;
        }
        std::string_view digits = text->text;
        int base = 10;
        // The prefix is taken only when digits follow it. A bare "0x" stays base 10, where
        // from_chars stops after the "0" and the end check refuses it.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            digits.remove_prefix(2);
            base = 16;
        }
        unsigned long long n = 0;
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
        // from_chars takes no sign, so "-1" fails. A number that fits in unsigned long long but
        // not in 32 bits, such as 4294967296, is refused here; a longer one fails with an
        // out-of-range error.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
            n > 0xFFFFFFFFull)
            return false;
        value->type = ValueType::Dword;
        value->number = static_cast<DWORD>(n);
        // The text holds the decimal form, so d '0x10' is stored with number 16 and text "16".
        value->text = std::to_string(value->number);
        return true;
    }

    // Items up to and including the closing brace.
    bool ParseBody(std::vector<ScriptKey>* keys, std::size_t depth)
    {
        // Depth 1 is a root's body; each opened brace adds one, up to the hive's own depth limit.
        if (depth > Detail::kMaxDepth)
            return false;
        for (;;) {
            const Token* token = Peek();
            if (token == nullptr)
                return false; // a brace left open
            if (token->kind == TokenKind::CloseBrace) {
                ++pos_;
                return true;
            }
            if (token->kind == TokenKind::Word && EqualNoCase(token->text, "val")) {
                // Values belong to a key, not to a root.
                if (depth == 1 || !ParseNamedValue(&parentValues_.back()->values))
                    return false;
                continue;
            }
            ScriptKey key;
            if (!ParseKey(&key, depth))
                return false;
            // One item per name and level: the same key twice would be applied twice.
            for (const ScriptKey& other : *keys) {
                if (EqualNoCase(other.name, key.name))
                    return false;
            }
            keys->push_back(std::move(key));
        }
    }

    bool ParseNamedValue(std::vector<Value>* values)
    {
        ++pos_; // val
        Value value;
        // The empty name is refused because it is the default value, which only "= s ..." after a
        // key's name sets.
        if (!ParseName(&value.name) || value.name.empty() || !Detail::ValidValueName(value.name) ||
            !Expect(TokenKind::Equals) || !ParseTypedValue(&value))
            return false;
        // Two values of one key with names equal but for case make the script fail.
        for (const Value& other : *values) {
            if (EqualNoCase(other.name, value.name))
                return false;
        }
        values->push_back(std::move(value));
        return true;
    }

    bool ParseKey(ScriptKey* key, std::size_t depth)
    {
        // Flags come before the name, in any order and repeated at will. The first word that is
        // not a flag is the name; a quoted 'NoRemove' is not a Word, so it ends the loop and
        // serves as a name.
        for (;;) {
            const Token* token = Peek();
            if (token == nullptr || token->kind != TokenKind::Word)
                break;
            if (EqualNoCase(token->text, "NoRemove"))
                key->noRemove = true;
            else if (EqualNoCase(token->text, "ForceRemove"))
                key->forceRemove = true;
            else if (EqualNoCase(token->text, "Delete"))
                return false; // a flag of other registrars this one does not offer
            else
                break;
            ++pos_;
        }
        // A key cannot be both kept and force-removed, so giving both flags fails the parse.
        if (key->noRemove && key->forceRemove)
            return false;
        if (!ParseName(&key->name) || !Detail::ValidKeyName(key->name))
            return false;
        if (Peek() != nullptr && Peek()->kind == TokenKind::Equals) {
            ++pos_;
            Value value;
            if (!ParseTypedValue(&value))
                return false;
            key->defaultValue = std::move(value);
        }
        if (Peek() != nullptr && Peek()->kind == TokenKind::OpenBrace) {
            ++pos_;
            // The pointer stays valid: the ScriptKey is a local of the calling ParseBody and is
            // moved into its list only after this body is done and the pointer popped.
            parentValues_.push_back(key);
            const bool ok = ParseBody(&key->subkeys, depth + 1);
            parentValues_.pop_back();
            return ok;
        }
        return true;
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    std::vector<ScriptKey*> parentValues_; // the keys whose braces are open
};

// ---- Applying it --------------------------------------------------------------------------

void SetValueIn(Key& key, const Value& value)
{
    auto it = key.values.find(value.name);
    if (it == key.values.end()) {
        key.values.emplace(value.name, value);
        return;
    }
    // The stored spelling is kept. Setting "threadingmodel" over "ThreadingModel" changes the
    // data, but the map key and Value::name stay "ThreadingModel".
    const std::string keptName = it->first;
    it->second = value;
    it->second.name = keptName;
}

void Register(const ScriptKey& script, Key& parent)
{
    // The whole subtree goes first, so nothing the script does not name survives under a
    // ForceRemove key.
    if (script.forceRemove)
        parent.subkeys.erase(script.name);
    auto it = parent.subkeys.find(script.name);
    if (it == parent.subkeys.end())
        it = parent.subkeys.emplace(script.name, std::make_unique<Key>()).first;
    Key& key = *it->second;
    if (script.defaultValue) {
        Value value = *script.defaultValue;
        // The default value is stored under the empty name.
        value.name.clear();
        SetValueIn(key, value);
    }
    for (const Value& value : script.values)
        SetValueIn(key, value);
    for (const ScriptKey& sub : script.subkeys)
        Register(sub, key);
}

// Deepest first; a key goes only when nothing it holds is foreign to the script: its default
// value counts as the script's when the script sets one.
void Unregister(const ScriptKey& script, Key& parent)
{
    const auto it = parent.subkeys.find(script.name);
    if (it == parent.subkeys.end())
        return;
    Key& key = *it->second;
    // Children go first, so a key emptied by its own subkeys can then be removed as well.
    for (const ScriptKey& sub : script.subkeys)
        Unregister(sub, key);
    // Named values go even when the key itself stays, as with NoRemove or foreign subkeys.
    for (const Value& value : script.values)
        key.values.erase(value.name);
    if (script.noRemove || !key.subkeys.empty())
        return;
    // A key holding only "" is removed when the script sets a default and kept when it does not.
    // The default's data is not compared with the script's.
    const bool onlyOwnDefault = key.values.size() == 1 && script.defaultValue.has_value() &&
                                key.values.begin()->first.empty();
    if (key.values.empty() || onlyOwnDefault)
        parent.subkeys.erase(it);
}

// needed marks a hive some root maps to; before is its text form right after Open, which Run
// compares against after Apply.
struct Target {
    Detail::CHiveWriter writer;
    bool needed = false;
    std::string before;
};

// Parses the whole script first: E_INVALIDARG, and nothing applied, when it does not parse.
bool ParseScript(std::string_view script, const Replacements& replacements,
                 std::vector<ScriptRoot>* roots)
{
    std::vector<Token> tokens;
    return Tokenize(script, replacements, &tokens) && Parser(std::move(tokens)).Parse(roots);
}

Hive HiveOf(Root root, Hive classesHive)
{
    // For example, HKCR with Hive::User maps to Hive::User, and HKCR with Hive::Machine to
    // Hive::Machine.
    if (root == Root::HKCR)
        return classesHive;
    return root == Root::HKCU ? Hive::User : Hive::Machine;
}

void Apply(const std::vector<ScriptRoot>& roots, bool registering, Hive hive, Key* machine,
           Key* user)
{
    std::vector<std::string> classes;
    // kClassesPath splits into the names "Software" and "Classes".
    Detail::SplitPath(Detail::kClassesPath, &classes);
    for (const ScriptRoot& root : roots) {
        // HKCR goes to the hive passed in, HKCU to the user's and HKLM to the machine's.
        Key& hiveRoot = HiveOf(root.root, hive) == Hive::Machine ? *machine : *user;
        if (root.root == Root::HKCR) {
            if (registering) {
                Key& base = Detail::CreatePath(hiveRoot, classes);
                for (const ScriptKey& key : root.keys)
                    Register(key, base);
            } else if (Key* base = Detail::FindKey(hiveRoot, classes, classes.size())) {
                // Keys go in the reverse of the script's order.
                for (auto k = root.keys.rbegin(); k != root.keys.rend(); ++k)
                    Unregister(*k, *base);
            }
            continue;
        }
        for (const ScriptKey& key : root.keys) {
            if (registering)
                Register(key, hiveRoot);
        }
        if (!registering) {
            for (auto k = root.keys.rbegin(); k != root.keys.rend(); ++k)
                Unregister(*k, hiveRoot);
        }
    }
}

HRESULT Run(std::string_view script, bool registering, Hive hive, const Replacements& replacements)
{
    std::vector<ScriptRoot> roots;
    if (!ParseScript(script, replacements, &roots))
        return E_INVALIDARG;

    // Both hives are locked in one order (machine, then user), so two registrars never wait
    // on each other.
    Target targets[2];
    // Slot 0 is the machine's hive and slot 1 the user's; opening in slot order keeps the lock
    // order.
    for (const ScriptRoot& root : roots)
        targets[HiveOf(root.root, hive) == Hive::Machine ? 0 : 1].needed = true;
    for (int i = 0; i < 2; ++i) {
        if (!targets[i].needed)
            continue;
        const HRESULT hr = targets[i].writer.Open(i == 0 ? Hive::Machine : Hive::User);
        // Nothing has been saved yet. A writer already opened gives up its lock when targets goes
        // out of scope.
        if (FAILED(hr))
            return hr;
        targets[i].before = Detail::FormatHive(targets[i].writer.root());
    }
    // A hive the script does not name is not opened: its changes go to a scratch root.
    Key unused;
    Apply(roots, registering, hive, targets[0].needed ? &targets[0].writer.root() : &unused,
          targets[1].needed ? &targets[1].writer.root() : &unused);

    for (Target& target : targets) {
        // A hive nothing changed in is not rewritten (nor created by an unregistration).
        if (!target.needed || Detail::FormatHive(target.writer.root()) == target.before)
            continue;
        const HRESULT hr = target.writer.Save();
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

} // namespace

HRESULT RunScript(std::string_view script, bool registering, Hive hive,
                  const Replacements& replacements)
{
    return HResultOf([&] { return Run(script, registering, hive, replacements); });
}

namespace Detail {

HRESULT ApplyScript(std::string_view script, bool registering, Hive hive,
                    const Replacements& replacements, Key* machine, Key* user)
{
    // The script is parsed before either tree is touched, so a failed parse leaves both as they
    // were.
    return HResultOf([&] {
        std::vector<ScriptRoot> roots;
        if (!ParseScript(script, replacements, &roots))
            return E_INVALIDARG;
        Apply(roots, registering, hive, machine, user);
        return S_OK;
    });
}

} // namespace Detail

} // namespace Platform::Registry
