#pragma once
// MD5 digest of bytes fed in chunks, as 32 upper-case hexadecimal digits. One object
// makes one digest: Update until Final (or the first GetHexDigest), then only
// GetHexDigest; anything else throws whException 1018. The MD5 state lives inside the object,
// so that a digest on the stack allocates nothing (the cookie check makes one per hit).
#include <cstddef>
#include <cstdint>
#include <string>

class vrxStringBuffer;

class vrxMAC {
public:
    vrxMAC();
    explicit vrxMAC(const char* text);
    explicit vrxMAC(const vrxStringBuffer& text);
    explicit vrxMAC(const std::string& text);
    vrxMAC(const vrxMAC&) = delete;
    vrxMAC& operator=(const vrxMAC&) = delete;
    virtual ~vrxMAC();

    void Update(const void* bytes, std::uint32_t length);
    void Update(const char* text);  // without the terminator
    void Update(const vrxStringBuffer& text);
    void Update(const std::string& text);

    void Final();
    // Finishes the digest if needed; the text lives as long as the object.
    const char* GetHexDigest();

private:
    struct Hash;  // the MD5 state, kept out of this header; built in m_hashStorage
    struct HexText {
        char text[33];
    };
    static constexpr std::size_t kHashStorage = 256;

    Hash& State();

    alignas(16) unsigned char m_hashStorage[kHashStorage];
    unsigned char m_digest[16];
    HexText m_hex;
    bool m_final;
};
