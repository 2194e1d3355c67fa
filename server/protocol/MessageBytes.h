// A record as the bytes that travel: the document and its zero terminator.
#pragma once

#include "sdk/protocol/MASMessages.h"

#include <string>

namespace OrvServer {

// *bytes is replaced on success and left untouched on failure.
template <Protocol::MASMessage R> HRESULT MessageBytes(R& record, std::string* bytes)
{
    HVTL::CRefPtr<HVTL::CHeapStreamBuffer> document;
    const HRESULT hr = Protocol::WriteMessageDocument(record, document.AdoptOut());
    if (FAILED(hr)) {
        return hr;
    }
    bytes->assign(reinterpret_cast<const char*>(document->Data()), document->Size());
    return S_OK;
}

} // namespace OrvServer
