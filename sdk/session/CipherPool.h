// The session's keyed field ciphers. Deriving a key (SHA-1 and the expansion, two AES key
// schedules) costs more than enciphering a receiver number, and every send, query,
// notification and storage step needs the session's key: so the session keeps a few ciphers
// keyed once and lends one to a flow for its field list.
//
// A flow takes a lease, enciphers or deciphers with it on its own thread, and the lease gives
// the cipher back when it goes. No cipher is free: the flow derives a new one (outside the
// pool's lock) and the pool keeps it afterwards, up to its size; what does not fit is wiped at
// once. Clear wipes every idle cipher and makes the ones lent out be wiped when given back,
// so no keyed cipher outlives the key it was derived from; after Close the pool keeps none.
#pragma once

#include "platform/comlite/hresult.h"
#include "sdk/protocol/FieldCipher.h"
#include "sdk/session/SecretText.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Session {

class CCipherPool;

// One cipher lent by a pool, given back when the lease goes (or is reset). Move only.
class CCipherLease {
public:
    CCipherLease() = default;
    CCipherLease(CCipherLease&& other) noexcept;
    CCipherLease& operator=(CCipherLease&& other) noexcept;
    CCipherLease(const CCipherLease&) = delete;
    CCipherLease& operator=(const CCipherLease&) = delete;
    ~CCipherLease() { Reset(); }

    explicit operator bool() const { return cipher_ != nullptr; }
    Protocol::CFieldCipher& operator*() const { return *cipher_; }
    Protocol::CFieldCipher* operator->() const { return cipher_.get(); }
    Protocol::CFieldCipher* get() const { return cipher_.get(); }
    // Gives the cipher back now.
    void Reset() noexcept;

private:
    friend class CCipherPool;
    CCipherPool* pool_ = nullptr;
    std::unique_ptr<Protocol::CFieldCipher> cipher_;
    std::uint64_t generation_ = 0; // the pool's generation when the key was read
};

// Thread-safe. The lock is a small one: nothing is derived or called out under it.
class CCipherPool {
public:
    // Keeps at most `keep` idle ciphers (at least 1).
    explicit CCipherPool(std::size_t keep = DefaultKeep());
    CCipherPool(const CCipherPool&) = delete;
    CCipherPool& operator=(const CCipherPool&) = delete;

    // max(2, the number of cores): as many as can encipher at once.
    static std::size_t DefaultKeep();

    // Lends an idle cipher, or derives one from the text keyText() returns (a CSecretText,
    // read only when no cipher is idle). S_OK with *lease set; otherwise what SetPassPhrase
    // returned, or E_OUTOFMEMORY, and *lease empty.
    template <class KeySource> HRESULT Take(KeySource&& keyText, CCipherLease* lease);

    // Wipes every idle cipher; ciphers lent out now are wiped when given back. For a new key
    // and a closed connection.
    void Clear() noexcept;
    // Clear, and keep none from now on: a cipher lent or derived later is wiped when given
    // back. For the session's end.
    void Close() noexcept;

    // Idle ciphers held now (for tests and diagnostics).
    std::size_t IdleCount() const;

private:
    friend class CCipherLease;
    bool TakeIdle(CCipherLease* lease);
    std::uint64_t Generation() const;
    HRESULT Derive(const CSecretText& keyText, std::uint64_t generation, CCipherLease* lease);
    void GiveBack(std::unique_ptr<Protocol::CFieldCipher> cipher,
                  std::uint64_t generation) noexcept;
    void Empty(bool forGood) noexcept;

    const std::size_t keep_;
    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    std::vector<std::unique_ptr<Protocol::CFieldCipher>> idle_;
    std::uint64_t generation_ = 0; // counts Clear calls
    bool closed_ = false;
};

template <class KeySource> HRESULT CCipherPool::Take(KeySource&& keyText, CCipherLease* lease)
{
    lease->Reset();
    if (TakeIdle(lease))
        return S_OK;
    // Read before the key: a Clear that comes between makes the new cipher one to wipe.
    const std::uint64_t generation = Generation();
    const CSecretText key = keyText();
    return Derive(key, generation, lease);
}

} // namespace Session
