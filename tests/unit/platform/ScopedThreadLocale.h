// Switches the calling thread (only) to a named locale for the life of the object.
#pragma once

#include <locale.h>

// glibc ships no compiled non-UTF-8 locale; tests that need one skip with this hint.
#define ORVMSG_EUCKR_LOCALE "ko_KR.EUC-KR"
#define ORVMSG_EUCKR_HINT                                                                          \
    "locale " ORVMSG_EUCKR_LOCALE " missing; create it with "                                      \
    "'localedef -i ko_KR -f EUC-KR ko_KR.EUC-KR' (Debian package 'locales')"

class ScopedThreadLocale {
public:
    explicit ScopedThreadLocale(const char* name)
        : locale_(newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr)))
    {
        if (locale_ != static_cast<locale_t>(nullptr))
            previous_ = uselocale(locale_);
    }
    ~ScopedThreadLocale()
    {
        if (locale_ == static_cast<locale_t>(nullptr))
            return;
        uselocale(previous_);
        freelocale(locale_);
    }
    ScopedThreadLocale(const ScopedThreadLocale&) = delete;
    ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;

    bool ok() const { return locale_ != static_cast<locale_t>(nullptr); }

private:
    locale_t locale_;
    locale_t previous_ = static_cast<locale_t>(nullptr);
};
