// Fitted JPEG previews that decode little more than the entropy-coded data.
// The library is asked for its components as stored (no colour conversion)
// and repeated rather than interpolated, which lets it pass over whole bands
// of the picture without transforming them; only the blocks that taken
// pixels read are transformed.  The interpolation and colour conversion of
// a normal decode are then done for the taken pixels alone, with the
// library's own arithmetic, so every taken pixel is the byte a full decode
// gives.
//
// Runs inside the caller's libjpeg error jump: everything it holds comes
// from the library's image pool, released with the decompression object.
#pragma once

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// The source rows and columns a preview takes, each list increasing.
struct JpegTaken {
    const uint32_t* rows;
    uint32_t rowCount;
    const uint32_t* columns;
    uint32_t columnCount;
};

// What a normal decode of the file would have done, kept when the decoder
// is set up for sparse rows.
struct JpegSparse {
    bool smooth;      // interpolated ("fancy") upsampling
    int conversion;   // how stored components become output samples
};

// Receives taken row `index` (counted in the list) as a decoded row of the
// picture's output width and components: only its taken columns are set.
using JpegTakenRowFn = void (*)(const void* context, uint32_t index, JSAMPROW row);

// After jpeg_read_header: true when the picture can be previewed from
// sparse rows (unscaled, colour spaces the library converts in a way this
// module repeats, whole-number sampling ratios); sets the decoder up for it
// and fills `sparse`.  False leaves the decoder as it was.
bool PrepareSparseRows(j_decompress_ptr cinfo, JpegSparse* sparse);

// After jpeg_start_decompress of a decoder PrepareSparseRows accepted:
// reads the rows the taken rows need, and the last row so that the file is
// read to its end as a full decode reads it, handing each taken row to
// `take`.  False when the data source stopped short (it never does for a
// file source).
bool SampleSparseRows(j_decompress_ptr cinfo, const JpegSparse& sparse, const JpegTaken& taken, JpegTakenRowFn take,
                      const void* context);
