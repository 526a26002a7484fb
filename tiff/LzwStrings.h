// The string table of the LZW decoders of TIFF strips (TiffDecoders.h) and
// GIF images (readers/GifLzw.h), which differ in how codes are packed and
// when they widen.  A string is kept as its last 1 to 8 bytes (`m_tail`,
// (length - 1) % 8 + 1 of them) after the string of `m_prefix`, whose length
// is a multiple of 8: it is written eight bytes a step.  A string that does
// not fit where it is written is kept and handed out by TakePending.
// Nothing is initialised but by Start (a GIF decoder, made once a picture,
// zeroes its table; a TIFF one, made once a strip, does not).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

class LzwStrings {
public:
    static constexpr unsigned kTableSize = 4096;

    // Codes 0 .. roots - 1 as the single bytes, nothing kept.
    void Start(unsigned roots)
    {
        for (unsigned i = 0; i < roots; ++i) {
            m_prefix[i] = 0;
            m_lengthLess1[i] = 0;
            m_first[i] = static_cast<uint8_t>(i);
            m_tail[i][0] = static_cast<uint8_t>(i);
        }
        m_pendingPos = 0;
        m_pendingEnd = 0;
    }

    uint8_t First(unsigned code) const { return m_first[code]; }

    // Up to `count` bytes of the string that crossed the last write's end
    // to `out`; how many.
    size_t TakePending(uint8_t* out, size_t count)
    {
        size_t n = 0;
        if (m_pendingPos < m_pendingEnd) {
            n = std::min(m_pendingEnd - m_pendingPos, count);
            std::memcpy(out, m_pending + m_pendingPos, n);
            m_pendingPos += n;
        }
        return n;
    }

    // Writes the string of `code`, followed once more by its first byte
    // `first` when `extra` is 1 (the code just being defined), to `out`,
    // where `room` (at least 1) bytes may be written; what does not fit is
    // kept.  Returns how many bytes were written.  Up to 8 bytes past the
    // string may be written over where `room` holds them.
    size_t Write(unsigned code, unsigned extra, uint8_t first, uint8_t* out, size_t room)
    {
        const unsigned lengthLess1 = m_lengthLess1[code];
        const size_t total = lengthLess1 + 1u + extra;
        if (lengthLess1 < 8 && room >= 9) {
            // The common short string: one eight-byte step, then the KwKwK
            // byte (or a byte the next string writes over).
            std::memcpy(out, m_tail[code], 8);
            out[lengthLess1 + 1] = first;
            return total;
        }
        return WriteLong(code, total, extra, first, out, room);
    }

    // Makes `entry` the string of `code` followed by the byte `last`.
    void Add(unsigned entry, unsigned code, uint8_t last)
    {
        const unsigned lengthLess1 = m_lengthLess1[code];
        if ((lengthLess1 & 7u) == 7u) {
            m_prefix[entry] = static_cast<uint16_t>(code);
            m_tail[entry][0] = last;
        } else {
            m_prefix[entry] = m_prefix[code];
            std::memcpy(m_tail[entry], m_tail[code], 8);
            m_tail[entry][(lengthLess1 & 7u) + 1] = last;
        }
        m_lengthLess1[entry] = static_cast<uint16_t>(lengthLess1 + 1);
        m_first[entry] = m_first[code];
    }

private:
    // Write for a longer string, or one at the end of `room`.  Kept out of
    // the decoders' loops, which it would leave short of registers; most
    // strings take the step above.
    [[gnu::noinline]] size_t WriteLong(unsigned code, size_t total, unsigned extra, uint8_t first, uint8_t* out,
                                       size_t room)
    {
        if (total <= room) {
            PutString(code, total, extra, first, out, room);
            return total;
        }
        PutString(code, total, extra, first, m_pending, sizeof m_pending);
        std::memcpy(out, m_pending, room);
        m_pendingPos = room;
        m_pendingEnd = total;
        return room;
    }

    // Writes the string of `code` (`total` bytes, the last `extra` of them
    // the byte `first`) to `out`; `room` bytes from `out` may be written.
    void PutString(unsigned code, size_t total, unsigned extra, uint8_t first, uint8_t* out, size_t room) const
    {
        uint8_t* end = out + total - extra;
        const unsigned tail = (m_lengthLess1[code] & 7u) + 1;
        uint8_t* p = end - tail;
        // The tail as eight bytes when they fit: the bytes past the string
        // are written over by what follows.
        if (static_cast<size_t>(p - out) + 8 <= room)
            std::memcpy(p, m_tail[code], 8);
        else
            std::memcpy(p, m_tail[code], tail);
        unsigned c = m_prefix[code];
        while (p != out) {
            p -= 8;
            std::memcpy(p, m_tail[c], 8);
            c = m_prefix[c];
        }
        if (extra)
            *end = first;  // after the tail, which may have written over it
    }

    uint16_t m_prefix[kTableSize];
    uint16_t m_lengthLess1[kTableSize];
    uint8_t m_first[kTableSize];
    uint8_t m_tail[kTableSize][8];
    uint8_t m_pending[kTableSize + 8];
    size_t m_pendingPos;
    size_t m_pendingEnd;
};
