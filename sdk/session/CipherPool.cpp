/*
 * Lends keyed field ciphers and takes them back, using a generation count so that no cipher keyed
 * before a Clear or Close is kept. A lease holds the pool, the cipher and the generation read when
 * it was filled, and Reset hands these to GiveBack. GiveBack keeps the cipher only if the pool is
 * open, the generation still matches and fewer than keep_ are idle. Clear and Close both go
 * through Empty, which raises the generation and moves the idle ciphers out so they are destroyed
 * outside the lock.
 */
#include "sdk/session/CipherPool.h"

#include <algorithm>
#include <new>
#include <thread>
#include <utility>

namespace Session {

CCipherLease::CCipherLease(CCipherLease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), cipher_(std::move(other.cipher_)),
      generation_(other.generation_)
{
}

CCipherLease& CCipherLease::operator=(CCipherLease&& other) noexcept
{
    if (this != &other) {
        // Returns the cipher this lease already holds to its own pool before the other lease's
        // cipher overwrites it.
        Reset();
        pool_ = std::exchange(other.pool_, nullptr);
        cipher_ = std::move(other.cipher_);
        generation_ = other.generation_;
    }
    return *this;
}

void CCipherLease::Reset() noexcept
{
    if (cipher_ && pool_ != nullptr)
        pool_->GiveBack(std::move(cipher_), generation_);
    cipher_.reset(); // wipes a cipher no pool takes back
    pool_ = nullptr;
}

CCipherPool::CCipherPool(std::size_t keep) : keep_(std::max<std::size_t>(keep, 1)) {}

std::size_t CCipherPool::DefaultKeep()
{
    // hardware_concurrency may return 0, and the max then gives 2; on 8 cores keep_ is 8.
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

bool CCipherPool::TakeIdle(CCipherLease* lease)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.empty())
        return false;
    lease->cipher_ = std::move(idle_.back());
    idle_.pop_back();
    lease->pool_ = this;
    lease->generation_ = generation_;
    return true;
}

std::uint64_t CCipherPool::Generation() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

HRESULT CCipherPool::Derive(const CSecretText& keyText, std::uint64_t generation,
                            CCipherLease* lease)
{
    std::unique_ptr<Protocol::CFieldCipher> cipher(new (std::nothrow) Protocol::CFieldCipher);
    if (!cipher)
        return E_OUTOFMEMORY;
    const HRESULT hr = cipher->SetPassPhrase(keyText.str());
    if (FAILED(hr))
        return hr;
    lease->cipher_ = std::move(cipher);
    lease->pool_ = this;
    // Uses the generation that Take read before fetching the key, so a Clear that comes between
    // them makes this cipher one to wipe.
    lease->generation_ = generation;
    return S_OK;
}

void CCipherPool::GiveBack(std::unique_ptr<Protocol::CFieldCipher> cipher,
                           std::uint64_t generation) noexcept
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // For example, a lease taken at generation 3 comes back after a Clear has raised the count
        // to 4, so it fails this test and is wiped.
        if (!closed_ && generation == generation_ && idle_.size() < keep_) {
            try {
                idle_.push_back(std::move(cipher));
            } catch (const std::bad_alloc&) {
                // Not kept: wiped below like one the pool has no room for.
            }
        }
    }
    cipher.reset(); // outside the lock; null when kept
}

void CCipherPool::Clear() noexcept
{
    Empty(false);
}

void CCipherPool::Close() noexcept
{
    Empty(true);
}

void CCipherPool::Empty(bool forGood) noexcept
{
    std::vector<std::unique_ptr<Protocol::CFieldCipher>> wiped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
        // Once set, closed_ stays set, so a later Clear never reopens the pool.
        closed_ = closed_ || forGood;
        wiped.swap(idle_);
    }
    // Each cipher wipes its key as it is destroyed, here and outside the lock.
}

std::size_t CCipherPool::IdleCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_.size();
}

} // namespace Session
