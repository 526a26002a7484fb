/*
 * Reads a picture whose fixed header gives a 16-bit little-endian width and height and a storage
 * byte that selects grey (one sample) or RGB (three interleaved samples), with 8-bit samples and
 * no palette. ReadHeader must run first, because it sets the size and sample count that the other
 * two methods rely on. MakeDib hands the picture's bounds to the base's MakeRowsPreview, counting
 * the bytes after the fixed data offset as pixel data. ReadPreviewRows then reads each sampled
 * stored row whole and passes it to SampleRow.
 */
#include "iPxrIo.h"

#include "ByteOrder.h"
#include "PictureBounds.h"
#include "RowsFromFile.h"

namespace {

// Pixel rows follow one another with no padding, so stored row r starts at this offset plus r
// times the row's byte count.
constexpr uint32_t kDataOffset = 1024;
constexpr uint8_t kStorageGrey = 8;
constexpr uint8_t kStorageRgb = 14;

}  // namespace

CPxrIo::CPxrIo(const char* path) { m_pszPath = path; }

int CPxrIo::ReadHeader()
{
    // 425 bytes reach the storage byte at offset 424, the last header field read.
    unsigned char head[425];
    if (m_file.Read(head, sizeof head) != sizeof head)
        return Refuse(Refusal::Truncated);
    // Width at 418, then the (single) tile's height at 420, which is the
    // picture's height in the files this reader takes.
    m_nWidth = LoadLE16(head + 418);
    m_nHeight = LoadLE16(head + 420);
    switch (head[424]) {
    case kStorageGrey:
        m_nColorMode = COLOR_GREY;
        m_nSamplesPerPixel = 1;
        break;
    case kStorageRgb:
        m_nColorMode = COLOR_RGB;
        m_nSamplesPerPixel = 3;
        break;
    default:
        return Refuse(Refusal::PxrStorage);
    }
    // The size is checked only after the storage byte, so an unknown storage byte is refused
    // first, even in a file whose size is zero.
    if (m_nWidth == 0 || m_nHeight == 0)
        return Refuse(Refusal::EmptyPicture);
    m_nChannels = m_nSamplesPerPixel;
    m_fXRes = 72.0f;
    m_fYRes = 72.0f;
    m_nBitsPerPixel = 8;
    m_nBitsPerSample = 8;
    m_nPaletteSize = 0;
    m_bPlanar = 0;
    m_nRowBytes = static_cast<int32_t>(AlignedRowBytes(m_nWidth * 8));
    return 1;
}

int CPxrIo::MakeDib(int32_t* width, int32_t* height, unsigned char** bits)
{
    *bits = nullptr;
    const uint64_t length = m_file.GetLength();
    PictureBounds bounds;
    bounds.width = m_nWidth;
    bounds.height = m_nHeight;
    bounds.bitsPerPixel = 8u * m_nSamplesPerPixel;
    // A file no longer than the data offset gives zero data bytes instead of an unsigned
    // wrap-around.
    bounds.dataBytes = length > kDataOffset ? length - kDataOffset : 0;
    return MakeRowsPreview(bounds, width, height, bits);
}

int CPxrIo::ReadPreviewRows(unsigned char* const* planes)
{
    // Width is 16-bit and samples at most 3: a row always fits in 32 bits.
    const uint32_t rowBytes = static_cast<uint32_t>(m_nWidth) * m_nSamplesPerPixel;
    ImageBlock<> row;
    if (!row.Alloc(rowBytes, 1))
        return Refuse(Refusal::OutOfMemory);
    const std::vector<uint32_t> rows = SampledRows();
    const uint64_t length = m_file.GetLength();
    // This is the read position passed to ReadStoredBytes; UINT64_MAX matches no row offset.
    uint64_t position = UINT64_MAX;
    uint32_t i = 0;
    for (; i < rows.size(); ++i) {
        // For example, a width of 100 in RGB gives 300 bytes a row, so stored row 5 begins at 1024
        // + 1500 = 2524.
        const uint64_t at = kDataOffset + static_cast<uint64_t>(rows[i]) * rowBytes;
        if (!ReadStoredBytes(m_file, length, at, rowBytes, row.get(), &position))
            break;
        SampleRow(i, row.get(), planes);
    }
    // A short file still succeeds: the preview rows from i onward, which were not read, are marked
    // missing.
    MarkRowsMissing(i, m_nDibHeight);
    return 1;
}
