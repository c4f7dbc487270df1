/*
 * Runs a Crypto++ MD5 state that placement new builds inside the object's own storage, then
 * renders the 16-byte digest as upper-case hex. Every Update overload funnels into the
 * byte-pointer form. Once Final sets m_final, any later Update or Final throws. GetHexDigest
 * finishes the digest on demand and may be called again and again.
 */
#include "vrxMAC.h"

#include <cstring>
#include <new>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "vrxStringBuffer.h"
#include "whException.h"

namespace {

const vrxMessageText kInvalidSequence{1018, "Invalid sequence of operations."};

}  // namespace

struct vrxMAC::Hash {
    CryptoPP::Weak::MD5 md5;
};

vrxMAC::vrxMAC() : m_digest{}, m_hex{}, m_final(false) {
    static_assert(sizeof(Hash) <= kHashStorage && alignof(Hash) <= 16, "the MD5 state fits the object's storage");
    // The state is built in place, so its lifetime must also be ended by hand in the destructor.
    new (m_hashStorage) Hash;
}

vrxMAC::Hash& vrxMAC::State() {
    return *std::launder(reinterpret_cast<Hash*>(m_hashStorage));
}

vrxMAC::vrxMAC(const char* text) : vrxMAC() {
    Update(text);
}

vrxMAC::vrxMAC(const vrxStringBuffer& text) : vrxMAC() {
    Update(text);
}

vrxMAC::vrxMAC(const std::string& text) : vrxMAC() {
    Update(text);
}

vrxMAC::~vrxMAC() {
    // Needed because m_hashStorage is raw bytes, and nothing else runs the destructor of the Hash
    // built there.
    State().~Hash();
}

void vrxMAC::Update(const void* bytes, std::uint32_t length) {
    if (m_final)
        throw whException("vrxMAC", "Update()", "./src/vrxmac", __LINE__, vrxFormattedMessage(kInvalidSequence));
    if (bytes == nullptr || length == 0) return;
    State().md5.Update(static_cast<const CryptoPP::byte*>(bytes), length);
}

void vrxMAC::Update(const char* text) {
    Update(text, text == nullptr ? 0u : static_cast<std::uint32_t>(std::strlen(text)));
}

void vrxMAC::Update(const vrxStringBuffer& text) {
    Update(text.GetText(), text.GetLength());
}

void vrxMAC::Update(const std::string& text) {
    Update(text.data(), static_cast<std::uint32_t>(text.size()));
}

void vrxMAC::Final() {
    if (m_final)
        throw whException("vrxMAC", "Final()", "./src/vrxmac", __LINE__, vrxFormattedMessage(kInvalidSequence));
    static_assert(sizeof(m_digest) == CryptoPP::Weak::MD5::DIGESTSIZE);
    State().md5.Final(m_digest);
    m_final = true;
}

const char* vrxMAC::GetHexDigest() {
    if (!m_final) Final();
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < sizeof(m_digest); ++i) {
        // High nibble first, so a byte 0x3A becomes '3' then 'A'. The 16 bytes fill positions 0 to
        // 31, and position 32 takes the terminator.
        m_hex.text[2 * i] = digits[m_digest[i] >> 4];
        m_hex.text[2 * i + 1] = digits[m_digest[i] & 0x0F];
    }
    m_hex.text[32] = '\0';
    return m_hex.text;
}
