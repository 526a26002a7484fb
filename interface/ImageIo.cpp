/*
 * Builds a reader's preview as bottom-up rows of 24 bits a pixel, padded to 4 bytes, from rows the
 * reader samples out of its source. BuildPlanesPreview calls FillPreviewBlock, which either
 * allocates channel planes for the whole preview or, when SamplesWholeRows is true, goes through
 * FillPreviewBlockByRows. In the first case the reader's ReadPreviewRows fills the planes and
 * PlanesToDib turns them into the block. In the second, m_pRowBlock and m_pRowPlanes are set for
 * the build, so each SampleRow call writes its row straight into the block and marks it in
 * m_vRowWritten. Rows marked in m_vRowMissing are blackened at the end, or the preview is refused
 * when it is full size.
 */
#include "ImageIo.h"

#include "cvt_test.h"

#include <algorithm>
#include <cstring>

bool PreviewBlockBytes(uint32_t width, uint32_t height, uint32_t* bytes)
{
    // Computed in 64 bits so that width * 24 cannot overflow. For example, width 5 gives (120 +
    // 31) / 32 * 4 = 16 bytes: 15 bytes of pixels plus 1 byte of padding.
    const uint64_t stride = ((static_cast<uint64_t>(width) * 24 + 31) / 32) * 4;
    return MulSize(stride, height, bytes);
}

Refusal AllocPreviewBlock(uint32_t width, uint32_t height, ImageBlock<>& block)
{
    uint32_t blockBytes = 0;
    if (!PreviewBlockBytes(width, height, &blockBytes))
        return Refusal::PictureTooLarge;
    if (!block.Alloc(blockBytes, 1))
        return Refusal::OutOfMemory;
    return Refusal::None;
}

bool ColourModeOfSamples(uint32_t samples, int32_t* mode)
{
    switch (samples) {
    case 1: *mode = COLOR_GREY; return true;
    case 3: *mode = COLOR_RGB; return true;
    case 4: *mode = COLOR_CMYK; return true;
    default: return false;
    }
}

CImageIo::~CImageIo() { ImageFree(&m_pPalette); }

int CImageIo::ReadHeader() { return 0; }

int CImageIo::MakeDib(int32_t*, int32_t*, unsigned char**) { return 0; }

int CImageIo::ReadPreviewRows(unsigned char* const*) { return 0; }

bool CImageIo::SwapsChannels() const
{
    // Only three-channel rows are reordered, so a four-channel CMYK source keeps its stored order
    // even when m_bBgrRows is set.
    return m_bBgrRows && m_nChannels == 3;
}

bool CImageIo::SourceRowBytes(uint32_t* bytes) const
{
    // A row of no pixels has no last byte to require.
    if (m_nWidth == 0)
        return false;
    const uint64_t last = m_nWidth - 1;
    const uint64_t step = m_nSamplesPerPixel;
    uint64_t need = 0;
    switch (m_nColorMode) {
    case COLOR_RGB:
    case COLOR_CMYK:
        // Planar non-swapped rows hold each channel as a run of m_nWidth bytes. Otherwise the last
        // chosen pixel starts at last * step and needs m_nChannels bytes from there. For example,
        // width 10, step 4 and 3 channels give 9 * 4 + 3 = 39. Swapped rows are always read
        // interleaved, as SampleRow reads them.
        if (m_bPlanar != 0 && !SwapsChannels())
            need = static_cast<uint64_t>(m_nChannels) * m_nWidth;
        else
            need = last * step + m_nChannels;
        break;
    case COLOR_INDEXED:
    case COLOR_BILEVEL:
    case COLOR_GREY:
    case COLOR_CHANNEL: {
        const uint64_t mult = m_bPlanar != 0 ? 1 : step;
        uint64_t unit = last;
        // Two 4-bit or eight 1-bit pixels share a byte, so only the byte of the last pixel counts.
        // For example, width 17 at 1 bit gives 16 / 8 + 1 = 3 bytes.
        if (m_nBitsPerSample == 4)
            unit = last / 2;
        else if (m_nBitsPerSample == 1)
            unit = last / 8;
        need = unit * mult + 1;
        break;
    }
    default:
        // SampleRow reads nothing for other modes.
        need = 1;
        break;
    }
    // The result is handed back in 32 bits.
    if (need > UINT32_MAX)
        return false;
    *bytes = static_cast<uint32_t>(need);
    return true;
}

unsigned char* CImageIo::DibRow(unsigned char* block, uint32_t row) const
{
    // Row 0, the top row, is the last row of a bottom-up block. `row` must be below m_nDibHeight.
    return block + static_cast<size_t>(m_nDibHeight - 1 - row) * DibRowBytes();
}

unsigned char* CImageIo::WholeRgbRowInBlock(uint32_t row)
{
    // Offered only during a row-by-row build of an RGB picture that takes every source column,
    // since the reader then fills the whole 24-bit row itself.
    if (m_pRowBlock == nullptr || row >= m_nDibHeight || m_nColorMode != COLOR_RGB ||
        SampledColumns().size() != m_nWidth)
        return nullptr;
    // Marked written so that the end of FillPreviewBlockByRows does not overwrite the row with
    // blank planes.
    m_vRowWritten[row] = 1;
    return DibRow(m_pRowBlock, row);
}

int CImageIo::SampleRow(uint32_t row, const unsigned char* source, unsigned char* const* planes)
{
    // The planes hold m_nDibHeight rows; a row past them is not written.
    if (row >= m_nDibHeight)
        return 0;
    SampledColumns();
    // Decided once per reader. The format's channel order does not change between rows.
    if (m_nSwap < 0)
        m_nSwap = SwapsChannels() ? 1 : 0;
    const size_t step = m_nSamplesPerPixel;
    const size_t count = m_vColumns.size();

    // Built row by row: the row lands in its row of the block (bottom-up),
    // through the one-row planes unless it is RGB, which goes there at once.
    unsigned char* dib = nullptr;
    // In whole-preview planes, the row starts at row * PlaneRowBytes. During a row-by-row build
    // the caller's planes are replaced by the one-row planes at offset 0.
    size_t base = static_cast<size_t>(row) * PlaneRowBytes();
    if (m_pRowBlock != nullptr) {
        dib = DibRow(m_pRowBlock, row);
        planes = m_pRowPlanes;
        base = 0;
        m_vRowWritten[row] = 1;
        // RGB skips the planes and FinishSampledRow and goes straight into the block.
        if (m_nColorMode == COLOR_RGB && m_nChannels >= 3) {
            SampleRgbRow(source, dib);
            return 1;
        }
    }

    switch (m_nColorMode) {
    case COLOR_RGB:
    case COLOR_CMYK: {
        // At most MAX_PREVIEW_CHANNELS planes exist.
        const uint32_t channels = m_nChannels < MAX_PREVIEW_CHANNELS ? m_nChannels : MAX_PREVIEW_CHANNELS;
        // Stored blue, green, red, so plane 0 (red) takes the third byte of each pixel.
        if (m_nSwap == 1) {
            for (size_t i = 0; i < count; ++i) {
                const unsigned char* px = source + m_vColumns[i] * step;
                planes[2][base + i] = px[0];
                planes[1][base + i] = px[1];
                planes[0][base + i] = px[2];
            }
        } else if (m_bPlanar == 0) {
            for (uint32_t k = 0; k < channels; ++k) {
                unsigned char* out = planes[k] + base;
                for (size_t i = 0; i < count; ++i)
                    out[i] = source[m_vColumns[i] * step + k];
            }
        } else {
            // Planar rows hold channel k from byte k * m_nWidth.
            for (uint32_t k = 0; k < channels; ++k) {
                const unsigned char* in = source + static_cast<size_t>(k) * m_nWidth;
                unsigned char* out = planes[k] + base;
                for (size_t i = 0; i < count; ++i)
                    out[i] = in[m_vColumns[i]];
            }
        }
        break;
    }
    case COLOR_INDEXED:
    case COLOR_BILEVEL:
    case COLOR_GREY:
    case COLOR_CHANNEL: {
        // Interleaved single-plane rows take only the first sample of each pixel, at a stride of
        // m_nSamplesPerPixel.
        const size_t mult = m_bPlanar != 0 ? 1 : step;
        unsigned char* out = planes[0] + base;
        if (m_nBitsPerSample == 4) {
            for (size_t i = 0; i < count; ++i) {
                const uint32_t j = m_vColumns[i];
                const unsigned char b = source[(j / 2) * mult];
                // The high nibble holds the even column. For example, column 5 reads byte 2 and
                // keeps its low nibble.
                out[i] = (j & 1) ? (b & 0x0F) : (b >> 4);
            }
        } else if (m_nBitsPerSample == 1) {
            for (size_t i = 0; i < count; ++i) {
                const uint32_t j = m_vColumns[i];
                // The most significant bit comes first. For example, column 10 reads byte 1
                // shifted right by 5.
                out[i] = (source[(j / 8) * mult] >> (7 - (j % 8))) & 1;
            }
        } else if (mult == 1 && count == m_nWidth) {
            // Every column, one byte each; a row decoded straight into the
            // one-row plane is there already.
            if (out != source)
                std::memcpy(out, source, count);
        } else {
            for (size_t i = 0; i < count; ++i)
                out[i] = source[m_vColumns[i] * mult];
        }
        break;
    }
    default:
        break;
    }
    // In a row-by-row build the one-row planes now hold this row. They are finished and converted
    // into its row of the block.
    if (dib != nullptr) {
        FinishSampledRow(m_pRowPlanes);
        PlaneRowToDib(m_pRowPlanes, dib);
    }
    return 1;
}

void CImageIo::SampleRgbRow(const unsigned char* source, unsigned char* out)
{
    // The same choice of samples as the planes would hold (red, green, blue
    // from the stored order), written blue, green, red.
    const size_t step = m_nSamplesPerPixel;
    const size_t count = m_vColumns.size();
    const uint32_t* column = m_vColumns.data();
    // Stored order is already blue, green, red, so bytes are copied unchanged.
    if (m_nSwap == 1) {
        // When every column is taken and pixels are 3 bytes, the output row is the source row byte
        // for byte.
        if (step == 3 && count == m_nWidth) {
            std::memcpy(out, source, 3 * count);  // every pixel, already blue, green, red
            return;
        }
        for (size_t i = 0; i < count; ++i, out += 3) {
            const unsigned char* px = source + column[i] * step;
            out[0] = px[0];
            out[1] = px[1];
            out[2] = px[2];
        }
    } else if (m_bPlanar == 0) {
        // Taken indices rise from 0, so a count equal to the width means every column in order,
        // and `source` can advance by step per pixel.
        if (count == m_nWidth) {
            for (size_t i = 0; i < count; ++i, out += 3, source += step) {
                out[0] = source[2];
                out[1] = source[1];
                out[2] = source[0];
            }
            return;
        }
        for (size_t i = 0; i < count; ++i, out += 3) {
            const unsigned char* px = source + column[i] * step;
            out[0] = px[2];
            out[1] = px[1];
            out[2] = px[0];
        }
    } else {
        // Planar rows: red, then green, then blue, each m_nWidth bytes long.
        const unsigned char* red = source;
        const unsigned char* green = source + m_nWidth;
        const unsigned char* blue = source + 2 * static_cast<size_t>(m_nWidth);
        for (size_t i = 0; i < count; ++i, out += 3) {
            out[0] = blue[column[i]];
            out[1] = green[column[i]];
            out[2] = red[column[i]];
        }
    }
}

int CImageIo::PlanesToDib(unsigned char* const* planes, unsigned char* bits)
{
    const size_t r = PlaneRowBytes();
    // The number of planes each mode reads. Entries past it stay null and are not read.
    const uint32_t used = m_nColorMode == COLOR_RGB ? 3 : m_nColorMode == COLOR_CMYK ? 4 : 1;
    for (uint32_t i = 0; i < m_nDibHeight; ++i) {
        const unsigned char* rows[MAX_PREVIEW_CHANNELS] = {};
        for (uint32_t k = 0; k < used; ++k)
            rows[k] = planes[k] + static_cast<size_t>(i) * r;
        PlaneRowToDib(rows, DibRow(bits, i));
    }
    return 1;
}

void CImageIo::PlaneRowToDib(const unsigned char* const* rows, unsigned char* out)
{
    // Without a palette every index falls outside it and shows black.
    const uint32_t paletteSize = m_pPalette != nullptr ? m_nPaletteSize : 0;
    switch (m_nColorMode) {
    case COLOR_RGB: {
        const unsigned char* red = rows[0];
        const unsigned char* green = rows[1];
        const unsigned char* blue = rows[2];
        for (uint32_t x = 0; x < m_nDibWidth; ++x, out += 3) {
            out[0] = blue[x];
            out[1] = green[x];
            out[2] = red[x];
        }
        break;
    }
    case COLOR_CMYK: {
        // Interleaved in runs, converted straight into blue-green-red order.
        constexpr uint32_t kRun = 256;
        unsigned char cmyk[4 * kRun];
        for (uint32_t x = 0; x < m_nDibWidth; x += kRun) {
            const uint32_t n = m_nDibWidth - x < kRun ? m_nDibWidth - x : kRun;
            for (uint32_t i = 0; i < n; ++i) {
                cmyk[4 * i] = rows[0][x + i];
                cmyk[4 * i + 1] = rows[1][x + i];
                cmyk[4 * i + 2] = rows[2][x + i];
                cmyk[4 * i + 3] = rows[3][x + i];
            }
            TransformArgs args{};
            args.pIn = cmyk;
            // Each run writes 3 bytes a pixel, starting at its first pixel.
            args.pOut = out + 3 * static_cast<size_t>(x);
            args.nInStride = static_cast<int32_t>(4 * n);
            args.nOutStride = static_cast<int32_t>(3 * n);
            args.nCount = n;
            args.nRows = 1;
            int16_t status = 0;
            ColourTransform(-2, &args, &status);
        }
        break;
    }
    case COLOR_INDEXED:
    case COLOR_BILEVEL: {
        const unsigned char* index = rows[0];
        for (uint32_t x = 0; x < m_nDibWidth; ++x, out += 3) {
            const uint32_t a = index[x];
            // Indices past the palette show as black.
            if (a < paletteSize) {
                // Palette entries are 4 bytes apart. Their first three bytes are copied in stored
                // order.
                out[0] = m_pPalette[4 * a];
                out[1] = m_pPalette[4 * a + 1];
                out[2] = m_pPalette[4 * a + 2];
            } else {
                out[0] = out[1] = out[2] = 0;
            }
        }
        break;
    }
    case COLOR_GREY:
    case COLOR_CHANNEL: {
        const unsigned char* grey = rows[0];
        for (uint32_t x = 0; x < m_nDibWidth; ++x, out += 3)
            out[0] = out[1] = out[2] = grey[x];
        break;
    }
    default:
        break;
    }
}

int CImageIo::MakePlanesPreview(int32_t* width, int32_t* height, unsigned char** bits)
{
    *bits = nullptr;
    if (!SizePreview())
        return Refuse(Refusal::PreviewFailed);
    return BuildPlanesPreview(width, height, bits);
}

void CImageIo::MarkRowsMissing(uint32_t first, uint32_t end)
{
    // Rows past the preview are ignored, and an empty or inverted range marks nothing.
    if (end > m_nDibHeight)
        end = m_nDibHeight;
    if (first >= end)
        return;
    // Allocated on first use, so an empty vector means no row is missing.
    if (m_vRowMissing.empty())
        m_vRowMissing.assign(m_nDibHeight, 0);
    std::fill(m_vRowMissing.begin() + first, m_vRowMissing.begin() + end, 1);
}

void CImageIo::MarkUnsampledRowsMissing()
{
    // m_vRowWritten exists only during a row-by-row build.
    if (m_pRowBlock == nullptr)
        return;
    for (uint32_t row = 0; row < m_nDibHeight; ++row)
        if (m_vRowWritten[row] == 0)
            MarkRowsMissing(row, row + 1);
}

void CImageIo::BlackenRowFrom(uint32_t row, uint32_t column)
{
    if (m_pRowBlock == nullptr || row >= m_nDibHeight || column >= m_nDibWidth)
        return;
    // Zeroes 3 bytes for each pixel from `column` to the end of the row. The padding bytes are
    // left alone.
    std::memset(DibRow(m_pRowBlock, row) + 3 * static_cast<size_t>(column), 0,
                3 * static_cast<size_t>(m_nDibWidth - column));
}

int CImageIo::BuildPlanesPreview(int32_t* width, int32_t* height, unsigned char** bits)
{
    // Discards marks left by an earlier preview.
    m_vRowMissing.clear();
    unsigned char* block = nullptr;
    int ok = FillPreviewBlock(&block);
    // The preview consumes the palette whatever the outcome.
    ImageFree(&m_pPalette);
    if (ok && !m_vRowMissing.empty()) {
        // A full-size preview needs every row; a fitted one shows the rows
        // the file does not hold black.
        if (m_bFullSize != 0 && m_nDibWidth == m_nWidth && m_nDibHeight == m_nHeight) {
            ImageFree(&block);
            ok = Refuse(Refusal::RowsMissing);
        } else {
            for (uint32_t row = 0; row < m_nDibHeight; ++row)
                if (m_vRowMissing[row] != 0)
                    std::memset(DibRow(block, row), 0, DibRowBytes());
        }
    }
    // Swapping with an empty vector releases its memory, not just its contents.
    std::vector<unsigned char>().swap(m_vRowMissing);
    if (!ok) {
        *bits = nullptr;  // a failed preview leaves nothing to release
        return 0;
    }
    *width = static_cast<int32_t>(m_nDibWidth);
    *height = static_cast<int32_t>(m_nDibHeight);
    *bits = block;
    return 1;
}

int CImageIo::FillPreviewBlock(unsigned char** bits)
{
    if (m_nDibWidth == 0 || m_nDibHeight == 0)
        return Refuse(Refusal::EmptyPicture);
    // PlaneRowBytes computes m_nDibWidth * 8 in 32 bits, and the width and height are handed back
    // as int32_t.
    if (m_nDibWidth > UINT32_MAX / 8 || m_nDibWidth > INT32_MAX || m_nDibHeight > INT32_MAX)
        return Refuse(Refusal::PictureTooLarge);
    // A reader that sets no channel count is treated as having one plane.
    const uint32_t channels = m_nChannels == 0 ? 1 : m_nChannels;
    if (channels > MAX_PREVIEW_CHANNELS)
        return Refuse(Refusal::UnsupportedColour);
    // Every mode reads planes 0 .. its plane count - 1; make sure they exist.
    const uint32_t needed = m_nColorMode == COLOR_RGB ? 3 : m_nColorMode == COLOR_CMYK ? 4 : 1;
    // For example, an RGB picture with only one channel is refused rather than having missing
    // planes read.
    if (channels < needed)
        return Refuse(Refusal::UnsupportedColour);

    ImageBlock<> block;
    if (const Refusal why = AllocPreviewBlock(m_nDibWidth, m_nDibHeight, block); why != Refusal::None)
        return Refuse(why);

    if (SamplesWholeRows()) {
        if (!FillPreviewBlockByRows(block.get()))
            return Refuse(Refusal::PreviewFailed);
        *bits = block.release();
        return 1;
    }

    uint32_t planeBytes = 0;
    uint32_t allPlanes = 0;
    // One plane is PlaneRowBytes * m_nDibHeight bytes, and all planes sit in one allocation.
    // Either product overflowing 32 bits is refused.
    if (!MulSize(PlaneRowBytes(), m_nDibHeight, &planeBytes) || !MulSize(planeBytes, channels, &allPlanes))
        return Refuse(Refusal::PictureTooLarge);
    ImageBlock<> planeBlock;
    if (!planeBlock.Alloc(allPlanes, 1))
        return Refuse(Refusal::OutOfMemory);
    unsigned char* planes[MAX_PREVIEW_CHANNELS] = {};
    for (uint32_t k = 0; k < channels; ++k)
        planes[k] = planeBlock.get() + static_cast<size_t>(k) * planeBytes;

    if (!ReadPreviewRows(planes))
        return Refuse(Refusal::PreviewFailed);
    PlanesToDib(planes, block.get());
    *bits = block.release();
    return 1;
}

int CImageIo::FillPreviewBlockByRows(unsigned char* block)
{
    // One row of each plane: SampleRow turns every row it takes into its row
    // of the block at once.
    const uint32_t channels = m_nChannels == 0 ? 1 : m_nChannels;
    const uint32_t rowBytes = PlaneRowBytes();
    ImageBlock<> rowPlanes;
    if (!rowPlanes.Alloc(rowBytes * channels, 1))
        return Refuse(Refusal::OutOfMemory);
    unsigned char* planes[MAX_PREVIEW_CHANNELS] = {};
    for (uint32_t k = 0; k < channels; ++k)
        planes[k] = rowPlanes.get() + static_cast<size_t>(k) * rowBytes;
    SampledColumns();
    // Every row starts unwritten. SampleRow and WholeRgbRowInBlock mark the rows they fill.
    m_vRowWritten.assign(m_nDibHeight, 0);

    // Whatever happens, SampleRow writes to the block only while it is held.
    struct Building {
        CImageIo& io;
        ~Building()
        {
            io.m_pRowBlock = nullptr;
            for (unsigned char*& p : io.m_pRowPlanes)
                p = nullptr;
            std::vector<unsigned char>().swap(io.m_vRowWritten);
        }
    } building{*this};
    m_pRowBlock = block;
    for (uint32_t k = 0; k < MAX_PREVIEW_CHANNELS; ++k)
        m_pRowPlanes[k] = planes[k];

    if (!ReadPreviewRows(planes))
        return 0;
    // Rows nothing was sampled into show what empty planes would show.
    std::memset(rowPlanes.get(), 0, static_cast<size_t>(rowBytes) * channels);
    for (uint32_t row = 0; row < m_nDibHeight; ++row) {
        if (m_vRowWritten[row] == 0)
            PlaneRowToDib(planes, DibRow(block, row));
    }
    return 1;
}
