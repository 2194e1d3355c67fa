// What every libxml2 caller of the archive shares: the one-time initialisation, silencing the
// thread's error handlers around a call, and casts between libxml2's and our texts. Included
// only by the archive's own sources.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <mutex>
#include <string_view>

namespace HVTL::LibXml {

inline void InitLibXml()
{
    // xmlInitParser is not safe to race; xmlCleanupParser is never called (it would pull the
    // library out from under other threads).
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

inline void DiscardGenericError(void*, const char*, ...) {}

inline void DiscardStructuredError(void*, xmlErrorPtr) {}

// libxml2 prints errors that carry no parser context (output buffer failures, writer misuse)
// through the calling thread's handlers. Those handlers are per thread, so replacing them for
// the duration of one call and restoring them after never races with another thread.
class CThreadErrorSilencer {
public:
    CThreadErrorSilencer()
        : generic_(xmlGenericError), genericContext_(xmlGenericErrorContext),
          structured_(xmlStructuredError), structuredContext_(xmlStructuredErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, DiscardGenericError);
        xmlSetStructuredErrorFunc(nullptr, DiscardStructuredError);
    }
    ~CThreadErrorSilencer()
    {
        xmlSetGenericErrorFunc(genericContext_, generic_);
        xmlSetStructuredErrorFunc(structuredContext_, structured_);
    }
    CThreadErrorSilencer(const CThreadErrorSilencer&) = delete;
    CThreadErrorSilencer& operator=(const CThreadErrorSilencer&) = delete;

private:
    xmlGenericErrorFunc generic_;
    void* genericContext_;
    xmlStructuredErrorFunc structured_;
    void* structuredContext_;
};

inline const xmlChar* X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

inline std::string_view View(const xmlChar* text)
{
    return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text))
                           : std::string_view();
}

} // namespace HVTL::LibXml
