// Text that must not stay behind in memory once its holder is done with it: the session key
// text (the field cipher's pass phrase, which never travels) and the authentication ticket.
#pragma once

#include <string.h> // explicit_bzero
#include <string>
#include <string_view>

namespace Session {

// One copy of a secret text. Every copy clears its bytes, and the spare room of its buffer,
// before that memory can be reused: when the copy goes and before it takes another value
// (a buffer that has to grow is cleared before it is given back). Short texts live inside the
// object itself, which is cleared all the same. A copy made from str() is an ordinary string
// and is not cleared: pass str() by reference. There is no move: moving a std::string hands
// its buffer over, but the object it came from keeps a short text's bytes.
class CSecretText {
public:
    CSecretText() = default;
    explicit CSecretText(std::string_view text) : text_(text) {}
    CSecretText(const CSecretText& other) : text_(other.text_) {}
    CSecretText& operator=(const CSecretText& other)
    {
        if (this != &other) {
            Wipe();
            text_.assign(other.text_);
        }
        return *this;
    }
    ~CSecretText() { Wipe(); }

    const std::string& str() const { return text_; }
    bool empty() const { return text_.empty(); }

private:
    void Wipe() noexcept
    {
        explicit_bzero(text_.data(), text_.capacity());
        text_.clear();
    }

    std::string text_;
};

} // namespace Session
