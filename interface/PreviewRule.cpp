// The preview rules: sizing a preview and choosing its source rows and
// columns, in one place for every reader.
#include "ImageIo.h"

#include "PictureBounds.h"

std::vector<uint32_t> FirstMatchIndices(uint32_t n, uint32_t m)
{
    std::vector<uint32_t> taken;
    if (n == 0 || m == 0)
        return taken;
    if (m > n)
        m = n;
    taken.reserve(m);
    const double q = static_cast<float>(static_cast<double>(m) / static_cast<double>(n));
    // Scaled value of source index j, truncated; it never decreases as j grows
    // (a product with a fixed positive factor rounds monotonically).
    const auto scaled = [q](uint64_t j) { return static_cast<uint64_t>(static_cast<double>(j) * q); };
    // Walking j = 0, 1, ... and taking j when its scaled value equals the next
    // preview index i is the same as, for each i in turn, finding the first
    // j past the last one taken whose scaled value reaches i: if that value
    // overshoots i, no later j can match i and the walk takes nothing more.
    // Jumping straight to that j keeps the cost proportional to m, not n.
    uint64_t from = 0;
    for (uint32_t i = 0; i < m; ++i) {
        uint64_t j = static_cast<uint64_t>(static_cast<double>(i) / q);
        if (j < from)
            j = from;
        if (j > n)
            j = n;
        while (j > from && scaled(j - 1) >= i)
            --j;
        while (j < n && scaled(j) < i)
            ++j;
        if (j >= n || scaled(j) != i)
            break;
        taken.push_back(static_cast<uint32_t>(j));
        from = j + 1;
    }
    return taken;
}

namespace {

// Source indices of preview indices 0 .. m - 1 under `rule` (`step` from
// SizePreview), for a source extent `n`.
std::vector<uint32_t> RuleIndices(PreviewRule rule, uint32_t step, uint32_t n, uint32_t m)
{
    std::vector<uint32_t> taken;
    switch (rule) {
    case PreviewRule::FirstMatch:
        return FirstMatchIndices(n, m);
    case PreviewRule::WholeStep:
    case PreviewRule::PngDivisor:
        taken.reserve(m);
        for (uint64_t i = 0, at = 0; i < m && step != 0 && at < n; ++i, at += step)
            taken.push_back(static_cast<uint32_t>(at));
        break;
    case PreviewRule::Thumbnail:
        taken.reserve(m);
        for (uint32_t i = 0; i < m; ++i)
            taken.push_back(i);
        break;
    case PreviewRule::Delegate:
        break;
    }
    return taken;
}

}  // namespace

int CImageIo::ComputeDibSize()
{
    m_nDibWidth = m_nWidth;
    m_nDibHeight = m_nHeight;
    if (m_bFullSize == 0 && (m_nWidth > PREVIEW_LIMIT || m_nHeight > PREVIEW_LIMIT)) {
        const uint32_t longer = m_nWidth > m_nHeight ? m_nWidth : m_nHeight;
        const float s = static_cast<float>(static_cast<double>(longer) / PREVIEW_LIMIT);
        m_nDibWidth = static_cast<uint32_t>(static_cast<double>(m_nWidth) / static_cast<double>(s));
        m_nDibHeight = static_cast<uint32_t>(static_cast<double>(m_nHeight) / static_cast<double>(s));
        if (m_nDibWidth == 0)
            m_nDibWidth = 1;
        if (m_nDibHeight == 0)
            m_nDibHeight = 1;
    }
    return 1;
}

int CImageIo::SizePreview()
{
    m_nPreviewStep = 0;
    const bool fitted = m_bFullSize == 0 && (m_nWidth > PREVIEW_LIMIT || m_nHeight > PREVIEW_LIMIT);
    uint32_t step = 1;
    switch (m_nPreviewRule) {
    case PreviewRule::FirstMatch:
        return ComputeDibSize();
    case PreviewRule::Thumbnail:
        m_nDibWidth = PREVIEW_THUMBNAIL_WIDTH;
        m_nDibHeight = PREVIEW_THUMBNAIL_HEIGHT;
        return 1;
    case PreviewRule::Delegate:
        return 0;
    case PreviewRule::WholeStep:
        if (fitted)
            step = (m_nWidth > m_nHeight ? m_nWidth : m_nHeight) / 100;
        break;
    case PreviewRule::PngDivisor:
        step = 8;
        if (m_nWidth > 8 * PREVIEW_LIMIT)
            step = static_cast<uint32_t>((static_cast<uint64_t>(m_nWidth) + 8 * PREVIEW_LIMIT - 1) /
                                         (8 * PREVIEW_LIMIT) * 8);
        break;
    }
    m_nPreviewStep = step;
    m_nDibWidth = m_nWidth / step;
    m_nDibHeight = m_nHeight / step;
    if (m_nDibWidth == 0)
        m_nDibWidth = 1;
    if (m_nDibHeight == 0)
        m_nDibHeight = 1;
    return 1;
}

std::vector<uint32_t> CImageIo::SampledRows() const
{
    return RuleIndices(m_nPreviewRule, m_nPreviewStep, m_nHeight, m_nDibHeight);
}

void CImageIo::ChooseColumns()
{
    m_vColumns = RuleIndices(m_nPreviewRule, m_nPreviewStep, m_nWidth, m_nDibWidth);
    m_nColumnsFor[0] = m_nWidth;
    m_nColumnsFor[1] = m_nDibWidth;
    m_nColumnsFor[2] = m_nPreviewStep;
}

int CImageIo::SizeSteppedPreview(const PictureBounds& bounds, uint32_t* step, size_t* stride)
{
    const Refusal why = CheckPictureBounds(bounds);
    if (why != Refusal::None)
        return Refuse(why);
    if (!SizePreview() || m_nPreviewStep == 0)
        return Refuse(Refusal::PreviewFailed);
    *step = m_nPreviewStep;
    *stride = DibRowBytes();
    return 1;
}
