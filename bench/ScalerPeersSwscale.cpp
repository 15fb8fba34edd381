/*
 * Offers libswscale's area and bilinear scaling as benchmark peers. Each peer is one template
 * instance with its own cached context, working on a single BGRA plane.
 */
#include "ScalerPeers.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// Each Flags value has its own static context, so the two peers never share one.
template <int Flags> void swscale(const QImage& source, QImage& target)
{
    // The context is cached by sws_getCachedContext, as a program using it would keep it.
    static SwsContext* context = nullptr;
    // Returns the same context while sizes, formats and flags match; otherwise it frees the old
    // one and makes a new one.
    context = sws_getCachedContext(context, source.width(), source.height(), AV_PIX_FMT_BGRA,
        target.width(), target.height(), AV_PIX_FMT_BGRA, Flags, nullptr, nullptr, nullptr);
    // BGRA is packed, so one plane and one stride describe each image.
    const std::uint8_t* sourcePlanes[1] = { source.constBits() };
    const int sourceStrides[1] = { int(source.bytesPerLine()) };
    std::uint8_t* targetPlanes[1] = { target.bits() };
    const int targetStrides[1] = { int(target.bytesPerLine()) };
    sws_scale(
        context, sourcePlanes, sourceStrides, 0, source.height(), targetPlanes, targetStrides);
}

} // namespace

std::vector<ScalerPeer> scalerPeers()
{
    return { { "scaleSwscaleArea", &swscale<SWS_AREA> },
        { "scaleSwscaleBilinear", &swscale<SWS_BILINEAR> } };
}
