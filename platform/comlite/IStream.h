// The IStream family of interfaces, declared from what the system's code needs of them.
//
// Only the shape is kept: the vtable slot order (IUnknown's three, ISequentialStream's two,
// then IStream's nine), the Windows names and the 64-bit offset types. There is no COM
// runtime behind it: objects are created by their own factories and released by their last
// Release. Interface destructors are protected so nothing deletes an object through an
// interface pointer.
#pragma once

#include "platform/comlite/Unknown.h"

#include <cstdint>

using DWORD = std::uint32_t;
using ULARGE_INTEGER = std::uint64_t;
using LARGE_INTEGER = std::int64_t;

// Seek origins.
enum STREAM_SEEK : DWORD {
    STREAM_SEEK_SET = 0,
    STREAM_SEEK_CUR = 1,
    STREAM_SEEK_END = 2,
};

// Stat flags (the name is never filled here, so both behave alike).
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;

// Access mode bits reported by Stat.
constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;

// Storage element types.
constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;

// The statistics record of a stream. The three file times are FILETIME values (100 ns
// units since 1601) kept as one 64-bit number each.
struct STATSTG {
    char16_t* pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    std::uint64_t mtime;
    std::uint64_t ctime;
    std::uint64_t atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    DWORD grfStateBits;
    DWORD reserved;
};

class ISequentialStream : public IUnknown {
public:
    // Copies up to cb bytes into pv; *pcbRead (optional) receives the number copied.
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    // Copies cb bytes from pv; *pcbWritten (optional) receives the number written.
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

protected:
    ~ISequentialStream() = default;
};

class IStream : public ISequentialStream {
public:
    virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                         ULARGE_INTEGER* plibNewPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
    virtual HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                           ULARGE_INTEGER* pcbWritten) = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    // Caller releases *ppstm.
    virtual HRESULT Clone(IStream** ppstm) = 0;

protected:
    ~IStream() = default;
};
