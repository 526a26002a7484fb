/*
 * Tests extension lookup, the reader factory, the base reader's defaults and refusals, and the
 * GetQuorvel entry points. The entry tests install ScriptedReader through
 * SetReaderFactoryForTesting. The reader and the fixture share the global g_script: a test sets
 * the script's steps and numbers before the call, and the reader records what it saw into the
 * script for the test to check. SetUp resets the script and writes a small .raw file for the
 * reader to open; TearDown removes the factory again.
 */
#include "FormatTable.h"
#include "ImageIo.h"
#include "TestSupport.h"
#include "Quorvel.h"
#include "quorvel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// Only the extension after the final dot counts, and letter case is ignored. Four-letter spellings
// such as "jpeg" and "tiff" are not in the table, and a name with no dot, or with nothing after
// it, finds no format.
TEST(FormatFromExtension, TableLetterCaseAndShortNames)
{
    EXPECT_EQ(FormatFromExtension("PHOTO.JPG"), FMT_JPEG);
    EXPECT_EQ(FormatFromExtension("photo.jpe"), FMT_JPEG);
    EXPECT_EQ(FormatFromExtension("photo.jpeg"), FMT_NONE);
    EXPECT_EQ(FormatFromExtension("scan.tiff"), FMT_NONE);
    EXPECT_EQ(FormatFromExtension("a.Bmp"), FMT_BMP);
    EXPECT_EQ(FormatFromExtension("a.rle"), FMT_BMP);
    EXPECT_EQ(FormatFromExtension("a.eps"), FMT_EPS);
    EXPECT_EQ(FormatFromExtension("a.gif"), FMT_GIF);
    EXPECT_EQ(FormatFromExtension("a.pcx"), FMT_PCX);
    EXPECT_EQ(FormatFromExtension("a.pcd"), FMT_PCD);
    EXPECT_EQ(FormatFromExtension("a.pic"), FMT_PICT);
    EXPECT_EQ(FormatFromExtension("a.PCT"), FMT_PICT);
    EXPECT_EQ(FormatFromExtension("a.raw"), FMT_RAW);
    EXPECT_EQ(FormatFromExtension("a.rbw"), FMT_RBW);
    EXPECT_EQ(FormatFromExtension("a.sct"), FMT_SCT);
    EXPECT_EQ(FormatFromExtension("a.tga"), FMT_TGA);
    EXPECT_EQ(FormatFromExtension("a.TIF"), FMT_TIFF);
    EXPECT_EQ(FormatFromExtension("a.awd"), FMT_AWD);
    EXPECT_EQ(FormatFromExtension("a.png"), FMT_PNG);
    EXPECT_EQ(FormatFromExtension("a.pxr"), FMT_PXR);
    EXPECT_EQ(FormatFromExtension("a.psd"), FMT_PSD);
    EXPECT_EQ(FormatFromExtension(".bmp"), FMT_BMP);
    EXPECT_EQ(FormatFromExtension("bmp"), FMT_NONE);
    EXPECT_EQ(FormatFromExtension("."), FMT_NONE);
    EXPECT_EQ(FormatFromExtension(""), FMT_NONE);
    EXPECT_EQ(FormatFromExtension(nullptr), FMT_NONE);
    EXPECT_EQ(FormatFromExtension("a.bm"), FMT_NONE);
    EXPECT_EQ(FormatFromExtension("a.b\xC3\x8D"), FMT_NONE);  // no locale-dependent lowering
}

TEST(CreateImageReader, FormatsWithoutReaderGiveNone)
{
    // PICT, RAW and RBW have formats in the table but no reader, so they give null just as unknown
    // extensions do.
    for (const char* name : {"x.pct", "x.pic", "x.raw", "x.rbw", "x.txt", "abc"})
        EXPECT_EQ(CreateImageReader(name), nullptr) << name;
}

TEST(CImageIo, BaseRefusesEverythingAndStartsWithItsDefaults)
{
    // The base reader refuses both steps and leaves bits null, with these defaults in place before
    // any file is opened.
    CImageIo io;
    EXPECT_EQ(io.ReadHeader(), 0);
    int32_t w = 0, h = 0;
    unsigned char* bits = nullptr;
    EXPECT_EQ(io.MakeDib(&w, &h, &bits), 0);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(io.m_nBitsPerSample, 8);
    EXPECT_EQ(io.m_bPlanar, 1);
    EXPECT_EQ(io.m_nWidth, 0u);
    EXPECT_EQ(io.m_pPalette, nullptr);
    EXPECT_FALSE(io.m_file.IsOpen());
}

// A reader whose behaviour each test chooses.
enum class Step { Ok, Fail, Throw, ThrowStd };

// The default 720 by 360 picture at 72 dpi measures 10 by 5 inches. fullSizeSeen stays -1 until
// MakeDib runs, and destroyed counts the reader's destructions.
struct Script {
    Step header = Step::Ok;
    Step dib = Step::Ok;
    uint32_t width = 720, height = 360;
    float xres = 72, yres = 72;
    bool paletteInHeader = false;
    bool fileWasExclusive = false;
    int32_t fullSizeSeen = -1;
    int destroyed = 0;
};
// This is global because the factory is a plain function of the file name and cannot carry
// per-test state.
Script g_script;

class ScriptedReader : public CImageIo {
public:
    explicit ScriptedReader(const char* name) { m_pszPath = name; }
    ~ScriptedReader() override { g_script.destroyed++; }

    int ReadHeader() override
    {
        CFile probe;
        // The probe's open fails only while the caller holds the file with exclusive sharing.
        g_script.fileWasExclusive =
            m_file.IsOpen() && !probe.Open(m_pszPath, CFile::modeRead | CFile::shareDenyNone);
        // The palette is allocated before any failure or throw, so every failing path also checks
        // that it is released.
        if (g_script.paletteInHeader) {
            m_pPalette = static_cast<unsigned char*>(ImageAlloc(1024, 0));
            m_nPaletteSize = 256;
        }
        if (g_script.header == Step::Throw)
            throw CFileException(CFileException::hardIO, 5, m_pszPath);
        if (g_script.header == Step::ThrowStd)
            throw std::runtime_error("boom");
        m_nWidth = g_script.width;
        m_nHeight = g_script.height;
        m_fXRes = g_script.xres;
        m_fYRes = g_script.yres;
        m_nColorMode = COLOR_GREY;
        m_nChannels = 1;
        // A failing header still fills the size fields before returning 0.
        return g_script.header == Step::Ok ? 1 : 0;
    }

    int MakeDib(int32_t* width, int32_t* height, unsigned char** bits) override
    {
        // This records the flag so tests can check how each mode maps to a fitted or full-size
        // preview.
        g_script.fullSizeSeen = m_bFullSize;
        if (g_script.dib == Step::Throw)
            throw CFileException(CFileException::endOfFile, 0, m_pszPath);
        if (g_script.dib == Step::Fail)
            return 0;
        return MakePlanesPreview(width, height, bits);
    }

protected:
    int ReadPreviewRows(unsigned char* const* planes) override
    {
        // Each preview row y is filled with the byte y, so a row's contents show where it landed
        // in the block.
        for (uint32_t y = 0; y < m_nDibHeight; ++y)
            std::memset(planes[0] + y * PlaneRowBytes(), static_cast<int>(y), m_nDibWidth);
        return 1;
    }
};

CImageIo* ScriptedFactory(const char* name)
{
    // Only .raw names get a reader; for every other format the entry point sees no reader.
    return FormatFromExtension(name) == FMT_RAW ? new ScriptedReader(name) : nullptr;
}

class GetQuorvelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The script is reset for every test, since it outlives each one.
        g_script = Script();
        SetReaderFactoryForTesting(&ScriptedFactory);
        path = dir.File("picture.raw");
        ASSERT_TRUE(WriteFileBytes(path, {0, 1, 2, 3}));
        // Filling the summary with 0xAB means ExpectCleared shows that the call itself zeroed each
        // field.
        std::memset(&summary, 0xAB, sizeof summary);
    }
    void TearDown() override { SetReaderFactoryForTesting(nullptr); }

    void ExpectCleared()
    {
        EXPECT_EQ(summary.fWidthInches, 0.0f);
        EXPECT_EQ(summary.fHeightInches, 0.0f);
        EXPECT_EQ(summary.nPreviewWidth, 0);
        EXPECT_EQ(summary.nPreviewHeight, 0);
        for (uint32_t word : summary.aReserved)
            EXPECT_EQ(word, 0u);
        EXPECT_EQ(summary.pPreviewBits, nullptr);
        // nFlag is expected to be 1 even in a cleared summary.
        EXPECT_EQ(summary.nFlag, 1);
    }
    void ExpectFileClosed()
    {
        CFile again;
        // The exclusive open succeeds only when the entry point has closed its handle.
        EXPECT_TRUE(again.Open(path.c_str(), CFile::modeRead | CFile::shareExclusive));
    }

    TempDir dir;
    std::string path;
    ImageSummary summary;
};

TEST_F(GetQuorvelTest, SizeOnlyFillsInchesAndLeavesPreviewEmpty)
{
    // Mode 0 gives the size only: 720 / 72 = 10 and 360 / 72 = 5 inches.
    ASSERT_EQ(GetQuorvel(path.c_str(), &summary, 0, nullptr), 1);
    EXPECT_FLOAT_EQ(summary.fWidthInches, 10.0f);
    EXPECT_FLOAT_EQ(summary.fHeightInches, 5.0f);
    EXPECT_EQ(summary.nPreviewWidth, 0);
    EXPECT_EQ(summary.pPreviewBits, nullptr);
    EXPECT_EQ(summary.nFlag, 1);
    EXPECT_TRUE(g_script.fileWasExclusive);
    // -1 shows that MakeDib was never called in mode 0.
    EXPECT_EQ(g_script.fullSizeSeen, -1);
    EXPECT_EQ(g_script.destroyed, 1);
    ExpectFileClosed();
}

TEST_F(GetQuorvelTest, SizeOnlyCallReleasesAPaletteFromTheHeader)
{
    g_script.paletteInHeader = true;
    ASSERT_EQ(GetQuorvel(path.c_str(), &summary, 0, nullptr), 1);  // LeakSanitizer checks the palette
}

TEST_F(GetQuorvelTest, InchesAreSinglePrecisionQuotients)
{
    g_script.width = 1000;
    g_script.height = 3;
    g_script.xres = 300;
    g_script.yres = 0.7f;
    ASSERT_EQ(GetQuorvel(path.c_str(), &summary, 0, nullptr), 1);
    // The inches must match single-precision quotients exactly, for example 1000 / 300.0f rounded
    // to float.
    EXPECT_EQ(summary.fWidthInches, static_cast<float>(1000.0 / 300.0f));
    EXPECT_EQ(summary.fHeightInches, static_cast<float>(3.0 / static_cast<double>(0.7f)));
}

TEST_F(GetQuorvelTest, UnusableResolutionCountsAsDefault)
{
    // A zero or negative resolution is treated as 72, so the inches equal those of the default
    // script.
    g_script.xres = 0;
    g_script.yres = -5;
    ASSERT_EQ(GetQuorvel(path.c_str(), &summary, 0, nullptr), 1);
    EXPECT_FLOAT_EQ(summary.fWidthInches, 10.0f);
    EXPECT_FLOAT_EQ(summary.fHeightInches, 5.0f);
}

TEST_F(GetQuorvelTest, FittedAndFullPreviews)
{
    ASSERT_EQ(GetQuorvel(path.c_str(), &summary, 1, nullptr), 1);
    EXPECT_EQ(g_script.fullSizeSeen, 0);
    // Mode 1 gives a fitted 200 by 100 preview of the 720 by 360 picture, keeping its 2:1 shape;
    // mode 2 gives the full size.
    EXPECT_EQ(summary.nPreviewWidth, 200);
    EXPECT_EQ(summary.nPreviewHeight, 100);
    ASSERT_NE(summary.pPreviewBits, nullptr);
    // Bottom-up: the first row of the block is the picture's last row (value 99).
    EXPECT_EQ(summary.pPreviewBits[0], 99);
    QuorvelFreePreview(summary.pPreviewBits);

    ASSERT_EQ(GetQuorvel(path.c_str(), &summary, 2, nullptr), 1);
    EXPECT_EQ(g_script.fullSizeSeen, 1);
    EXPECT_EQ(summary.nPreviewWidth, 720);
    EXPECT_EQ(summary.nPreviewHeight, 360);
    QuorvelFreePreview(summary.pPreviewBits);

    ASSERT_EQ(GetQuorvel(path.c_str(), &summary, 7, nullptr), 1);  // any other mode acts as 1
    EXPECT_EQ(summary.nPreviewWidth, 200);
    QuorvelFreePreview(summary.pPreviewBits);
}

TEST_F(GetQuorvelTest, EveryKindOfFailureLeavesTheSummaryCleared)
{
    // These are the failures found before any reader runs: an unknown extension, a format without
    // a reader, a missing file, a null path and a null summary.
    EXPECT_EQ(GetQuorvel(dir.File("x.txt").c_str(), &summary, 1, nullptr), 0);
    ExpectCleared();
    EXPECT_EQ(GetQuorvel(dir.File("x.pct").c_str(), &summary, 0, nullptr), 0);
    ExpectCleared();
    EXPECT_EQ(GetQuorvel(dir.File("missing.raw").c_str(), &summary, 0, nullptr), 0);
    ExpectCleared();
    EXPECT_EQ(GetQuorvel(nullptr, &summary, 0, nullptr), 0);
    ExpectCleared();
    EXPECT_EQ(GetQuorvel(path.c_str(), nullptr, 0, nullptr), 0);

    g_script.header = Step::Fail;
    g_script.paletteInHeader = true;
    EXPECT_EQ(GetQuorvel(path.c_str(), &summary, 1, nullptr), 0);
    ExpectCleared();
    ExpectFileClosed();

    g_script.header = Step::Ok;
    g_script.dib = Step::Fail;
    EXPECT_EQ(GetQuorvel(path.c_str(), &summary, 1, nullptr), 0);
    ExpectCleared();  // no size without the preview that was asked for
    ExpectFileClosed();
}

TEST_F(GetQuorvelTest, ExceptionsFromAReaderBecomeAFailedCall)
{
    // Both an MFC file exception and a standard exception from ReadHeader become ReadError, and
    // the reader is still destroyed once and its file closed.
    for (Step header : {Step::Throw, Step::ThrowStd}) {
        g_script = Script();
        g_script.header = header;
        g_script.paletteInHeader = true;
        Refusal why = Refusal::None;
        EXPECT_EQ(GetQuorvelWithReason(path.c_str(), &summary, 1, nullptr, &why), 0);
        EXPECT_EQ(why, Refusal::ReadError);
        ExpectCleared();
        EXPECT_EQ(g_script.destroyed, 1);
        ExpectFileClosed();
    }
    g_script = Script();
    // A throw from MakeDib is handled in the same way, here with a full-size preview asked for.
    g_script.dib = Step::Throw;
    Refusal why = Refusal::None;
    EXPECT_EQ(GetQuorvelWithReason(path.c_str(), &summary, 2, nullptr, &why), 0);
    EXPECT_EQ(why, Refusal::ReadError);
    ExpectCleared();
    EXPECT_EQ(g_script.destroyed, 1);
    ExpectFileClosed();
}

TEST_F(GetQuorvelTest, AFileHeldExclusivelyElsewhereCannotBeRead)
{
    // Another open handle, even one that allows sharing, blocks the entry point's exclusive open.
    CFile holder;
    ASSERT_TRUE(holder.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone));
    Refusal why = Refusal::None;
    EXPECT_EQ(GetQuorvelWithReason(path.c_str(), &summary, 0, nullptr, &why), 0);
    EXPECT_EQ(why, Refusal::CannotOpen);
    ExpectCleared();
}

TEST_F(GetQuorvelTest, PreviewAllocationFailureFailsTheCallCleanly)
{
    // Every allocation fails, so the preview block cannot be had and the call reports OutOfMemory.
    FakeMemory memory(64 * MiB, 64 * MiB);
    memory.FailAll(true);
    Refusal why = Refusal::None;
    EXPECT_EQ(GetQuorvelWithReason(path.c_str(), &summary, 1, nullptr, &why), 0);
    EXPECT_EQ(why, Refusal::OutOfMemory);
    ExpectCleared();
}

}  // namespace

TEST_F(GetQuorvelTest, EveryFailureTellsWhy)
{
    Refusal why = Refusal::None;
    EXPECT_EQ(GetQuorvelWithReason(dir.File("x.txt").c_str(), &summary, 0, nullptr, &why), 0);
    EXPECT_EQ(why, Refusal::NoExtension);
    EXPECT_EQ(GetQuorvelWithReason(dir.File("x.pct").c_str(), &summary, 0, nullptr, &why), 0);
    EXPECT_EQ(why, Refusal::NoReader);
    EXPECT_EQ(GetQuorvelWithReason(dir.File("missing.raw").c_str(), &summary, 0, nullptr, &why), 0);
    EXPECT_EQ(why, Refusal::CannotOpen);
    EXPECT_EQ(GetQuorvelWithReason(nullptr, &summary, 0, nullptr, &why), 0);
    EXPECT_EQ(why, Refusal::CannotOpen);
    EXPECT_EQ(GetQuorvelWithReason(path.c_str(), nullptr, 0, nullptr, &why), 0);
    EXPECT_EQ(why, Refusal::NoSummary);

    // When the reader gives no reason, the entry point supplies NotAPicture for the header and
    // PreviewFailed for the preview.
    g_script.header = Step::Fail;  // a reader that gives no reason of its own
    EXPECT_EQ(GetQuorvelWithReason(path.c_str(), &summary, 1, nullptr, &why), 0);
    EXPECT_EQ(why, Refusal::NotAPicture);
    g_script.header = Step::Ok;
    g_script.dib = Step::Fail;
    EXPECT_EQ(GetQuorvelWithReason(path.c_str(), &summary, 1, nullptr, &why), 0);
    EXPECT_EQ(why, Refusal::PreviewFailed);
    g_script.dib = Step::Throw;
    EXPECT_EQ(GetQuorvelWithReason(path.c_str(), &summary, 1, nullptr, &why), 0);
    EXPECT_EQ(why, Refusal::ReadError);
    ExpectCleared();

    g_script.dib = Step::Ok;
    // A successful call sets the reason back to None.
    EXPECT_EQ(GetQuorvelWithReason(path.c_str(), &summary, 0, nullptr, &why), 1);
    EXPECT_EQ(why, Refusal::None);
    EXPECT_STREQ(RefusalText(Refusal::LargerThanFile), "picture larger than its file can hold");
    EXPECT_STREQ(RefusalName(Refusal::LargerThanFile), "LargerThanFile");
}

// Refuse always returns 0, and a later reason does not replace the first one.
TEST(Refuse, TheFirstReasonStays)
{
    CImageIo io;
    EXPECT_EQ(io.Refuse(Refusal::Truncated), 0);
    EXPECT_EQ(io.Refuse(Refusal::NotAPicture), 0);
    EXPECT_EQ(io.m_nRefusal, Refusal::Truncated);
}

TEST(FormatTable, EveryFormatHasOneRowAndItsExtensionsFindIt)
{
    size_t count = 0;
    const FormatInfo* table = FormatTable(&count);
    // The table holds 16 formats, and their ids run from 1 upward in table order.
    ASSERT_EQ(count, 16u);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(table[i].id, static_cast<FormatId>(i + 1));
        for (const char* ext : table[i].extensions) {
            // Unused extension slots are null and are passed over.
            if (ext != nullptr) {
                EXPECT_EQ(FormatFromExtension((std::string("a.") + ext).c_str()), table[i].id) << ext;
            }
        }
    }
    std::unique_ptr<CImageIo> bmp(CreateImageReader("a.bmp"));
    std::unique_ptr<CImageIo> tif(CreateImageReader("a.tif"));
    ASSERT_TRUE(bmp && tif);
    // The BMP reader is created with BGR row order and the TIFF reader without it.
    EXPECT_TRUE(bmp->m_bBgrRows);
    EXPECT_FALSE(tif->m_bBgrRows);

    // Each reader's preview rule, named in its row and set on the reader.
    struct Rule {
        const char* name;
        PreviewRule rule;
    };
    // Each listed reader must come out of the factory with its format's preview rule already set.
    const Rule rules[] = {
        {"a.awd", PreviewRule::FirstMatch}, {"a.bmp", PreviewRule::FirstMatch}, {"a.gif", PreviewRule::FirstMatch},
        {"a.jpg", PreviewRule::FirstMatch}, {"a.psd", PreviewRule::FirstMatch}, {"a.pxr", PreviewRule::FirstMatch},
        {"a.sct", PreviewRule::FirstMatch}, {"a.tif", PreviewRule::FirstMatch}, {"a.pcx", PreviewRule::WholeStep},
        {"a.tga", PreviewRule::WholeStep},  {"a.png", PreviewRule::PngDivisor}, {"a.pcd", PreviewRule::Thumbnail},
        {"a.eps", PreviewRule::Delegate},
    };
    for (const Rule& r : rules) {
        std::unique_ptr<CImageIo> reader(CreateImageReader(r.name));
        ASSERT_TRUE(reader) << r.name;
        EXPECT_EQ(reader->m_nPreviewRule, r.rule) << r.name;
    }
}
