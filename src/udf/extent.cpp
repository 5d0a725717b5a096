// The short_ad encoding of an extent (see extent.h).
#include "udf/extent.h"

#include "platform/bytes.h"

namespace udf {

Extent DecodeShortAd(std::span<const uint8_t> d) {
    if (d.size() < SHORT_AD_SIZE) return {};
    const uint32_t word = GetLE32(d.data());
    return {ExtentTypeOf(word), ExtentBytes(word), GetLE32(d.data() + 4), 0};
}

std::vector<Extent> DecodeShortAds(std::span<const uint8_t> area) {
    std::vector<Extent> out;
    out.reserve(area.size() / SHORT_AD_SIZE);
    for (size_t at = 0; at + SHORT_AD_SIZE <= area.size(); at += SHORT_AD_SIZE)
        out.push_back(DecodeShortAd(area.subspan(at, SHORT_AD_SIZE)));
    return out;
}

void EncodeShortAd(const Extent& extent, std::span<uint8_t, SHORT_AD_SIZE> out) {
    PutLE32(out.data(), extent.LengthWord());
    PutLE32(out.data() + 4, extent.position);
}

void EncodeShortAds(std::span<const Extent> extents, uint8_t* out) {
    for (size_t i = 0; i < extents.size(); ++i)
        EncodeShortAd(extents[i], std::span<uint8_t, SHORT_AD_SIZE>(out + SHORT_AD_SIZE * i, SHORT_AD_SIZE));
}

}  // namespace udf
