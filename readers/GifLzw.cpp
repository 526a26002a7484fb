#include "GifLzw.h"

#include <algorithm>
#include <cstring>

namespace {

uint64_t LoadLE64(const uint8_t* p)
{
    uint64_t word = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&word, p, 8);
#else
    for (int i = 7; i >= 0; --i)
        word = (word << 8) | p[i];
#endif
    return word;
}

}  // namespace

bool GifLzwDecoder::Start(unsigned minimumCodeSize)
{
    // Up to 11 leaves the clear and end codes inside the table.  Writers may
    // use sizes past 8 though their pixels stay bytes; a root code past 255
    // is treated as a broken stream when it comes.
    if (minimumCodeSize < 1 || minimumCodeSize > kMaxCodeBits - 1) {
        m_status = Status::CodePastTable;
        return false;
    }
    m_minimum = minimumCodeSize;
    m_clear = 1u << minimumCodeSize;
    m_end = m_clear + 1;
    m_strings.Start(std::min(m_clear, kRoots));
    m_inputPos = 0;
    m_inputEnd = 0;
    m_bits = 0;
    m_bitCount = 0;
    m_status = Status::Running;
    // A stream need not begin with a clear code: the table starts as one
    // leaves it.
    Reset();
    return true;
}

void GifLzwDecoder::Reset()
{
    m_codeSize = m_minimum + 1;
    m_limit = 1u << m_codeSize;
    m_next = m_clear + 2;
    m_hasPrevious = false;
}

bool GifLzwDecoder::Refill(GifByteSource* source)
{
    while (m_bitCount < m_codeSize) {
        if (m_inputPos == m_inputEnd) {
            m_inputPos = 0;
            m_inputEnd = source->Read(m_input, sizeof m_input);
            if (m_inputEnd == 0)
                return false;
        }
        if (m_inputEnd - m_inputPos >= 8) {
            // Eight bytes at once; the bits above the whole bytes taken are
            // those the next load puts there again.
            const uint64_t word = LoadLE64(m_input + m_inputPos);
            m_bits |= word << m_bitCount;
            m_inputPos += (63 - m_bitCount) >> 3;
            m_bitCount |= 56;
        } else {
            while (m_bitCount <= 56 && m_inputPos != m_inputEnd) {
                m_bits |= static_cast<uint64_t>(m_input[m_inputPos++]) << m_bitCount;
                m_bitCount += 8;
            }
        }
    }
    return true;
}

size_t GifLzwDecoder::Read(GifByteSource* source, uint8_t* out, size_t count)
{
    // First what is left of a string that crossed the previous call's end.
    size_t n = m_strings.TakePending(out, count);
    // The state in locals while bytes are written: writes through `out`
    // could otherwise alias the members and force their reloads.
    uint64_t bits = m_bits;
    unsigned bitCount = m_bitCount;
    unsigned codeSize = m_codeSize;
    unsigned limit = m_limit;
    unsigned next = m_next;
    unsigned previous = m_previous;
    bool hasPrevious = m_hasPrevious;
    const unsigned clear = m_clear;
    Status status = m_status;
    while (n < count && status == Status::Running) {
        if (bitCount < codeSize) {
            if (m_inputEnd - m_inputPos >= 8) {
                // Eight bytes at once; the bits above the whole bytes taken
                // are those the next load puts there again.
                const uint64_t word = LoadLE64(m_input + m_inputPos);
                bits |= word << bitCount;
                m_inputPos += (63 - bitCount) >> 3;
                bitCount |= 56;
            } else {
                m_bits = bits;
                m_bitCount = bitCount;
                m_codeSize = codeSize;
                const bool more = Refill(source);
                bits = m_bits;
                bitCount = m_bitCount;
                if (!more) {
                    status = Status::EndOfData;
                    break;
                }
            }
        }
        const unsigned code = static_cast<unsigned>(bits) & (limit - 1);
        bits >>= codeSize;
        bitCount -= codeSize;
        if (code == clear) {
            codeSize = m_minimum + 1;
            limit = 1u << codeSize;
            next = clear + 2;
            hasPrevious = false;
            continue;
        }
        if (code == clear + 1) {
            status = Status::EndCode;
            break;
        }
        if (!hasPrevious) {
            // First code after a clear (or of the stream): a root, and no
            // entry is added.
            if (code >= clear || code >= kRoots) {
                status = Status::CodePastTable;
                break;
            }
            out[n++] = static_cast<uint8_t>(code);
            previous = code;
            hasPrevious = true;
            continue;
        }
        // The string of `code`, or for the next free code the previous
        // string followed by its own first byte.
        unsigned cur = code;
        unsigned extra = 0;
        if (code >= next) {
            if (code != next || next >= kTableSize) {
                status = Status::CodePastTable;
                break;
            }
            cur = previous;
            extra = 1;
        } else if (code >= kRoots && code < clear) {
            status = Status::CodePastTable;
            break;
        }
        const uint8_t first = m_strings.First(cur);
        n += m_strings.Write(cur, extra, first, out + n, count - n);
        // A full table takes no more entries; decoding goes on with it.
        if (next < kTableSize) {
            m_strings.Add(next, previous, first);
            ++next;
            if (next == limit && codeSize < kMaxCodeBits) {
                ++codeSize;
                limit <<= 1;
            }
        }
        previous = code;
    }
    m_bits = bits;
    m_bitCount = bitCount;
    m_codeSize = codeSize;
    m_limit = limit;
    m_next = next;
    m_previous = previous;
    m_hasPrevious = hasPrevious;
    m_status = status;
    // Strings are written in eight-byte steps: the few bytes past the last
    // one are cleared when the stream stops short.
    if (n < count)
        std::memset(out + n, 0, std::min<size_t>(count - n, 8));
    return n;
}
