/*
 * Picks, from a file's rato, the functions and limits that turn its stored 16-bit pixels into
 * intensities and back. The functions chosen here only add the pixel order to the header's
 * host-order rules: decoders swap before applying the rule, encoders after it.
 */
#include "raxis/pixel_codec.hpp"

namespace raxis {

std::optional<PixelCodec> choosePixelCodec(float storedRato, bool pixelSwap) {
    const double rato = storedRato;
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(rato >= lowestRato) || rato > highestRato) return std::nullopt;
    PixelCodec codec;
    codec.rato = rato;
    codec.pixelSwap = pixelSwap;
    if (rato == 1.0) {
        codec.ratoClass = RatoClass::RatioOne;
        codec.shift = 0;
        codec.largestValue = largestUnmarked;
        codec.decode = decodeRatioOne;
        codec.encode = encodeRatioOne;
        return codec;
    }
    // Dividing by rato suits powers of two as well, so both remaining classes share this encoder.
    codec.encode = encodeGeneral;
    for (unsigned k = 1; k <= 15; ++k) {
        if (rato == static_cast<double>(1u << k)) {
            codec.ratoClass = RatoClass::PowerOfTwo;
            codec.shift = static_cast<std::uint8_t>(k);
            // At rato 4 this is 32767 << 2 = 131068; even k = 15 stays within 32 bits.
            codec.largestValue = largestUnmarked << k;
            codec.decode = decodeShift;
            return codec;
        }
    }
    codec.ratoClass = RatoClass::General;
    // At rato 1.5, 49150.5 becomes 49151.
    codec.largestValue = roundHalfUp(32767.0 * rato);
    codec.decode = decodeGeneral;
    return codec;
}

std::int32_t decodeRatioOne(std::uint16_t stored, const PixelCodec& codec) {
    return decodeRatioOneHost(toHostOrder(stored, codec.pixelSwap));
}
std::int32_t decodeShift(std::uint16_t stored, const PixelCodec& codec) {
    return decodeShiftHost(toHostOrder(stored, codec.pixelSwap), codec.shift);
}
std::int32_t decodeGeneral(std::uint16_t stored, const PixelCodec& codec) {
    return decodeGeneralHost(toHostOrder(stored, codec.pixelSwap), codec.rato);
}
std::uint16_t encodeRatioOne(double intensity, const PixelCodec& codec) {
    return toHostOrder(encodeHost(intensity, codec.largestValue, 1.0), codec.pixelSwap);
}
std::uint16_t encodeGeneral(double intensity, const PixelCodec& codec) {
    return toHostOrder(encodeHost(intensity, codec.largestValue, codec.rato), codec.pixelSwap);
}

}  // namespace raxis
