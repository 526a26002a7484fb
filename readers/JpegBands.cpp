#include "JpegBands.h"

#include <cstring>
#include <initializer_list>

namespace {

// Unscaled decoding: every block is 8 x 8 samples.
constexpr int kBlock = DCTSIZE;

enum Conversion { kAsStored = 0, kYccToRgb = 1, kYcckToCmyk = 2 };

using InverseDct = void (*)(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);

// One component and how a normal decode brings it to the picture's size.
struct Component {
    int ratioH;  // picture pixels per component sample, across and down
    int ratioV;
    bool smoothH;  // interpolated rather than repeated along that axis
    bool smoothV;
    JDIMENSION width;  // component samples
    JDIMENSION height;
    // For taken column n: the component column it lies in and the ones the
    // interpolation weighs beside it, clamped to the component.
    JDIMENSION* column;
    JDIMENSION* columnLeft;
    JDIMENSION* columnRight;
    // Blocks that hold a sample some taken pixel reads, by block row (rows
    // of every band, dummy ones below the picture included) and by block
    // column; the others are not transformed.
    unsigned char* rowNeeded;
    unsigned char* columnNeeded;
    InverseDct transform;
    // The band being transformed: its number, the buffer row its first
    // block went to, and its block rows' flags.
    JDIMENSION band;
    JSAMPARRAY bandStart;
    const unsigned char* bandRowNeeded;
};

struct SparseState {
    Component component[MAX_COMPONENTS];
};

// The component rows a picture row reads: its own, and the neighbour above
// (even rows) or below (odd rows) when interpolated, clamped as the library
// repeats the first and last rows.
struct RowPair {
    JDIMENSION nearest;
    JDIMENSION other;
};

RowPair RowsFor(const Component& c, uint32_t row)
{
    const JDIMENSION k = row / static_cast<JDIMENSION>(c.ratioV);
    RowPair p{k, k};
    if (c.smoothV) {
        if (row % 2 == 0)
            p.other = k > 0 ? k - 1 : 0;
        else
            p.other = k + 1 < c.height ? k + 1 : c.height - 1;
    }
    return p;
}

// Two decoded rows of the picture, components repeated to its width, and
// which rows they are.
struct RowStore {
    JSAMPARRAY rows;
    JDIMENSION held[2];
    int components;
    JSAMPROW spare;  // rows read only to move on
};

// Sample j of component ci from a stored picture row.
inline int Stored(const RowStore& s, const JSAMPLE* row, const Component& c, int ci, JDIMENSION j)
{
    return row[static_cast<size_t>(j) * static_cast<size_t>(c.ratioH) * static_cast<size_t>(s.components) +
               static_cast<size_t>(ci)];
}

// The interpolated sample of component ci at picture row `row`, taken
// column n (picture column x), with the library's rounding; `near` holds the
// component's row for `row`, `far` its neighbour row.
int UpsampledSample(const RowStore& s, const Component& c, int ci, const JSAMPLE* near, const JSAMPLE* far,
                    uint32_t row, uint32_t n, uint32_t x)
{
    const JDIMENSION j = c.column[n];
    if (c.smoothH && c.smoothV) {
        const JDIMENSION side = x % 2 == 0 ? c.columnLeft[n] : c.columnRight[n];
        const int here = Stored(s, near, c, ci, j) * 3 + Stored(s, far, c, ci, j);
        const int beside = Stored(s, near, c, ci, side) * 3 + Stored(s, far, c, ci, side);
        return x % 2 == 0 ? (here * 3 + beside + 8) >> 4 : (here * 3 + beside + 7) >> 4;
    }
    if (c.smoothH)
        return x % 2 == 0 ? (Stored(s, near, c, ci, j) * 3 + Stored(s, near, c, ci, c.columnLeft[n]) + 1) >> 2
                          : (Stored(s, near, c, ci, j) * 3 + Stored(s, near, c, ci, c.columnRight[n]) + 2) >> 2;
    if (c.smoothV)
        return (Stored(s, near, c, ci, j) * 3 + Stored(s, far, c, ci, j) + (row % 2 == 0 ? 1 : 2)) >> 2;
    return Stored(s, near, c, ci, j);
}

// The library's YCbCr tables: 16-bit fixed point, rounded as it rounds.
struct YccTables {
    int crToR[256];
    int cbToB[256];
    int32_t crToG[256];
    int32_t cbToG[256];  // with the rounding half folded in
};

const YccTables& Ycc()
{
    static const YccTables tables = [] {
        YccTables t{};
        auto fix = [](double v) { return static_cast<int32_t>(v * 65536.0 + 0.5); };
        for (int i = 0; i < 256; ++i) {
            const int32_t x = i - 128;
            t.crToR[i] = static_cast<int>((fix(1.40200) * x + 32768) >> 16);
            t.cbToB[i] = static_cast<int>((fix(1.77200) * x + 32768) >> 16);
            t.crToG[i] = -fix(0.71414) * x;
            t.cbToG[i] = -fix(0.34414) * x + 32768;
        }
        return t;
    }();
    return tables;
}

JSAMPLE Clamp(int v) { return static_cast<JSAMPLE>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Converts one pixel of component samples `v` into `px` as the library does.
void ConvertPixel(int conversion, int components, const int* v, JSAMPLE* px)
{
    if (conversion == kAsStored) {
        for (int ci = 0; ci < components; ++ci)
            px[ci] = static_cast<JSAMPLE>(v[ci]);
        return;
    }
    const YccTables& t = Ycc();
    const int red = v[0] + t.crToR[v[2]];
    const int green = v[0] + static_cast<int>((t.cbToG[v[1]] + t.crToG[v[2]]) >> 16);
    const int blue = v[0] + t.cbToB[v[1]];
    if (conversion == kYccToRgb) {
        px[0] = Clamp(red);
        px[1] = Clamp(green);
        px[2] = Clamp(blue);
    } else {
        px[0] = Clamp(255 - red);
        px[1] = Clamp(255 - green);
        px[2] = Clamp(255 - blue);
        px[3] = static_cast<JSAMPLE>(v[3]);
    }
}

#if defined(LIBJPEG_TURBO_VERSION_NUMBER) && LIBJPEG_TURBO_VERSION_NUMBER >= 2000000 && \
    LIBJPEG_TURBO_VERSION_NUMBER < 4000000 && JPEG_LIB_VERSION == 62
#define QUORVEL_JPEG_BLOCK_FILTER 1
// The decoder's inverse-DCT module as the library lays it out.  The
// interface is internal, but it has stayed the same since release 6b; the
// tests compare every fitted decode with a plain one, which any change would
// break.
struct InverseDctModule {
    void (*start_pass)(j_decompress_ptr);
    InverseDct inverse_DCT[MAX_COMPONENTS];
};

void FilteredInverseDct(j_decompress_ptr cinfo, jpeg_component_info* comp, JCOEFPTR coef, JSAMPARRAY out,
                        JDIMENSION col)
{
    Component& c = static_cast<SparseState*>(cinfo->client_data)->component[comp->component_index];
    // The library transforms a band's blocks from its top-left one on, and
    // counts its bands in output_iMCU_row while it does.
    if (c.bandStart == nullptr || c.band != cinfo->output_iMCU_row) {
        c.band = cinfo->output_iMCU_row;
        c.bandStart = out;
        c.bandRowNeeded = c.rowNeeded + static_cast<size_t>(c.band) * static_cast<size_t>(comp->v_samp_factor);
    }
    const size_t rowInBand = static_cast<size_t>(out - c.bandStart) / kBlock;
    if (rowInBand < static_cast<size_t>(comp->v_samp_factor) && c.bandRowNeeded[rowInBand] &&
        c.columnNeeded[col / kBlock])
        c.transform(cinfo, comp, coef, out, col);
}

// Puts the filter in front of each component's transform, which the library
// chose when decompression started.
void FilterBlocks(j_decompress_ptr cinfo, SparseState* state)
{
    auto* module = reinterpret_cast<InverseDctModule*>(cinfo->idct);
    if (module == nullptr)
        return;
    for (int ci = 0; ci < cinfo->num_components; ++ci)
        if (module->inverse_DCT[ci] == nullptr)
            return;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        state->component[ci].transform = module->inverse_DCT[ci];
        module->inverse_DCT[ci] = FilteredInverseDct;
    }
    cinfo->client_data = state;
}
#endif

void* PoolBytes(j_decompress_ptr cinfo, size_t bytes)
{
    void* p = (*cinfo->mem->alloc_large)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, bytes);
    std::memset(p, 0, bytes);
    return p;
}

// Sets up component `c` for the taken rows and columns.
void SetUpComponent(j_decompress_ptr cinfo, bool smooth, const jpeg_component_info& comp, const JpegTaken& taken,
                    Component* c)
{
    c->ratioH = cinfo->max_h_samp_factor / comp.h_samp_factor;
    c->ratioV = cinfo->max_v_samp_factor / comp.v_samp_factor;
    c->width = comp.downsampled_width;
    c->height = comp.downsampled_height;
    // The upsampler a normal decode chooses for these ratios.
    if (c->ratioH == 2 && c->ratioV == 1)
        c->smoothH = smooth && c->width > 2;
    else if (c->ratioH == 1 && c->ratioV == 2)
        c->smoothV = smooth;
    else if (c->ratioH == 2 && c->ratioV == 2)
        c->smoothH = c->smoothV = smooth && c->width > 2;

    const size_t columnBytes = sizeof(JDIMENSION) * (taken.columnCount + 1u);
    c->column = static_cast<JDIMENSION*>(PoolBytes(cinfo, columnBytes));
    c->columnLeft = static_cast<JDIMENSION*>(PoolBytes(cinfo, columnBytes));
    c->columnRight = static_cast<JDIMENSION*>(PoolBytes(cinfo, columnBytes));
    const size_t blockRows = static_cast<size_t>(cinfo->total_iMCU_rows) * comp.v_samp_factor;
    c->rowNeeded = static_cast<unsigned char*>(PoolBytes(cinfo, blockRows + 1u));
    c->columnNeeded = static_cast<unsigned char*>(PoolBytes(cinfo, comp.width_in_blocks + 1u));
    for (uint32_t n = 0; n < taken.columnCount; ++n) {
        const JDIMENSION j = taken.columns[n] / static_cast<JDIMENSION>(c->ratioH);
        c->column[n] = j;
        c->columnLeft[n] = c->smoothH && j > 0 ? j - 1 : j;
        c->columnRight[n] = c->smoothH && j + 1 < c->width ? j + 1 : j;
        for (JDIMENSION col : {c->columnLeft[n], j, c->columnRight[n]})
            if (col / kBlock < comp.width_in_blocks)
                c->columnNeeded[col / kBlock] = 1;
    }
    for (uint32_t i = 0; i < taken.rowCount; ++i) {
        const RowPair rows = RowsFor(*c, taken.rows[i]);
        for (JDIMENSION y : {rows.nearest, rows.other})
            if (y / kBlock < blockRows)
                c->rowNeeded[y / kBlock] = 1;
    }
}

// Makes picture row `y` one of the two stored rows, leaving row `keep` in
// place; the rows asked for never go back up the picture.  Null when the
// decoder cannot give it.
const JSAMPLE* StoredRow(j_decompress_ptr cinfo, RowStore* s, JDIMENSION y, JDIMENSION keep)
{
    for (int b = 0; b < 2; ++b)
        if (s->held[b] == y)
            return s->rows[b];
    if (y < cinfo->output_scanline || y >= cinfo->output_height)
        return nullptr;
    // The library skips whole row groups only: a skip from inside one
    // leaves the group's other rows behind and later rows come out wrong.
    // The rest of the group is read instead.
    const JDIMENSION group = static_cast<JDIMENSION>(cinfo->max_v_samp_factor);
    while (cinfo->output_scanline < y && cinfo->output_scanline % group != 0)
        if (jpeg_read_scanlines(cinfo, &s->spare, 1) != 1)
            return nullptr;
    // Every skip is followed by a read: two skips in a row can give wrong
    // rows in the library when the first ends on a band's last row.
    if (y > cinfo->output_scanline)
        jpeg_skip_scanlines(cinfo, y - cinfo->output_scanline);
    const int b = s->held[0] == keep ? 1 : 0;
    JSAMPARRAY into = &s->rows[b];
    if (cinfo->output_scanline != y || jpeg_read_scanlines(cinfo, into, 1) != 1)
        return nullptr;
    s->held[b] = y;
    return s->rows[b];
}

}  // namespace

bool PrepareSparseRows(j_decompress_ptr cinfo, JpegSparse* sparse)
{
    const J_COLOR_SPACE in = cinfo->jpeg_color_space;
    const J_COLOR_SPACE out = cinfo->out_color_space;
    const int n = cinfo->num_components;
    const bool colours = (n == 1 && in == JCS_GRAYSCALE && out == JCS_GRAYSCALE) ||
                         (n == 3 && (in == JCS_YCbCr || in == JCS_RGB) && out == JCS_RGB) ||
                         (n == 4 && (in == JCS_YCCK || in == JCS_CMYK) && out == JCS_CMYK);
    if (!colours || n > MAX_COMPONENTS || cinfo->quantize_colors || cinfo->raw_data_out)
        return false;
    const boolean fancy = cinfo->do_fancy_upsampling;
    cinfo->out_color_space = in;
    cinfo->do_fancy_upsampling = FALSE;
    jpeg_calc_output_dimensions(cinfo);
    bool fits = cinfo->output_width == cinfo->image_width && cinfo->output_height == cinfo->image_height &&
                cinfo->min_DCT_scaled_size == kBlock && cinfo->output_components == n;
    for (int ci = 0; ci < n && fits; ++ci) {
        const jpeg_component_info& comp = cinfo->comp_info[ci];
        // Ratios the library's upsampler refuses are left to it to refuse.
        fits = comp.DCT_scaled_size == kBlock && comp.h_samp_factor > 0 && comp.v_samp_factor > 0 &&
               cinfo->max_h_samp_factor % comp.h_samp_factor == 0 && cinfo->max_v_samp_factor % comp.v_samp_factor == 0;
    }
    if (!fits) {
        cinfo->out_color_space = out;
        cinfo->do_fancy_upsampling = fancy;
        return false;
    }
    sparse->smooth = fancy && cinfo->min_DCT_scaled_size > 1;
    sparse->conversion = in == JCS_YCbCr ? kYccToRgb : (in == JCS_YCCK ? kYcckToCmyk : kAsStored);
    return true;
}

bool SampleSparseRows(j_decompress_ptr cinfo, const JpegSparse& sparse, const JpegTaken& taken, JpegTakenRowFn take,
                      const void* context)
{
    const int components = cinfo->num_components;
    if (cinfo->output_components != components || cinfo->output_height == 0)
        return false;
    auto* state = static_cast<SparseState*>(PoolBytes(cinfo, sizeof(SparseState)));
    bool anySmoothV = false;
    for (int ci = 0; ci < components; ++ci) {
        SetUpComponent(cinfo, sparse.smooth, cinfo->comp_info[ci], taken, &state->component[ci]);
        anySmoothV = anySmoothV || state->component[ci].smoothV;
    }
#ifdef QUORVEL_JPEG_BLOCK_FILTER
    FilterBlocks(cinfo, state);
#endif
    const JDIMENSION height = cinfo->output_height;
    const JDIMENSION rowSamples = cinfo->output_width * static_cast<JDIMENSION>(components);
    j_common_ptr common = reinterpret_cast<j_common_ptr>(cinfo);
    JSAMPARRAY rows = (*cinfo->mem->alloc_sarray)(common, JPOOL_IMAGE, rowSamples, 3);
    RowStore store{rows, {height, height}, components, rows[2]};
    JSAMPARRAY out = (*cinfo->mem->alloc_sarray)(common, JPOOL_IMAGE, rowSamples, 1);
    std::memset(out[0], 0, rowSamples);

    for (uint32_t i = 0; i < taken.rowCount; ++i) {
        const JDIMENSION r = taken.rows[i];
        // The row beside it that holds the neighbouring rows of the
        // components interpolated down the picture.
        JDIMENSION partner = r;
        if (anySmoothV)
            partner = r % 2 == 0 ? (r > 0 ? r - 1 : r) : (r + 1 < height ? r + 1 : r);
        const JDIMENSION first = partner < r ? partner : r;
        const JDIMENSION second = partner < r ? r : partner;
        const JSAMPLE* a = StoredRow(cinfo, &store, first, second);
        const JSAMPLE* b = a != nullptr ? StoredRow(cinfo, &store, second, first) : nullptr;
        if (b == nullptr)
            return false;
        const JSAMPLE* near = r == first ? a : b;
        const JSAMPLE* beside = r == first ? b : a;
        for (uint32_t n = 0; n < taken.columnCount; ++n) {
            const uint32_t x = taken.columns[n];
            int v[MAX_COMPONENTS];
            for (int ci = 0; ci < components; ++ci) {
                const Component& c = state->component[ci];
                const RowPair rows = RowsFor(c, r);
                const JSAMPLE* far = rows.other == rows.nearest ? near : beside;
                v[ci] = UpsampledSample(store, c, ci, near, far, r, n, x);
            }
            ConvertPixel(sparse.conversion, components,
                         v, out[0] + static_cast<size_t>(x) * static_cast<size_t>(components));
        }
        take(context, i, out[0]);
    }
    // The last row too, so that the rest of the file is read as a full
    // decode reads it.
    if (cinfo->output_scanline < height && StoredRow(cinfo, &store, height - 1, height) == nullptr)
        return false;
    return true;
}
