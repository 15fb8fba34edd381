#include "CodedJpeg.h"

#include <QtGlobal>

#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>
#include <jpeglib.h>
#include <vector>

namespace {

// The fixtures are valid by construction: a libjpeg error here is a broken test.
[[noreturn]] void stopOnError(j_common_ptr info)
{
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    qFatal("libjpeg: %s", message);
}

// DC first at the lowest bit, then each bit above it; then each AC coefficient in the same way.
// At most 11 + 63 × 11 = 704 scans for 8-bit samples.
std::vector<jpeg_scan_info> singleBitScript(int scans)
{
    constexpr int kLowestBit = 10;
    std::vector<jpeg_scan_info> script;
    for (int coefficient = 0; coefficient < 64; ++coefficient) {
        for (int bit = kLowestBit; bit >= 0; --bit) {
            if (int(script.size()) == scans)
                return script;
            jpeg_scan_info scan {};
            scan.comps_in_scan = 1;
            scan.component_index[0] = 0;
            scan.Ss = coefficient;
            scan.Se = coefficient;
            scan.Ah = bit == kLowestBit ? 0 : bit + 1;
            scan.Al = bit;
            script.push_back(scan);
        }
    }
    return script;
}

} // namespace

QByteArray encodeCodedJpeg(const QImage& picture, const JpegCoding& coding)
{
    const bool grey = coding.singleBitScans > 0;
    const QImage image
        = picture.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = stopOnError;
    jpeg_create_compress(&info);
    unsigned char* output = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &output, &size);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    info.arith_code = coding.arithmetic ? TRUE : FALSE;
    if (coding.fullChroma && !grey) {
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    const std::vector<jpeg_scan_info> script = singleBitScript(coding.singleBitScans);
    if (grey) {
        info.scan_info = script.data();
        info.num_scans = int(script.size());
    } else if (coding.progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(image.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char*>(output), qsizetype(size));
    std::free(output);
    return bytes;
}

QByteArray withDeclaredSize(QByteArray jpeg, QSize size)
{
    // The first frame header of any kind; its height and width follow the length and precision.
    for (qsizetype at = 2; at + 9 <= jpeg.size(); ++at) {
        const auto code = static_cast<unsigned char>(jpeg[at + 1]);
        if (static_cast<unsigned char>(jpeg[at]) == 0xFF && code >= 0xC0 && code <= 0xCF
            && code != 0xC4 && code != 0xC8 && code != 0xCC) {
            jpeg[at + 5] = char(size.height() >> 8);
            jpeg[at + 6] = char(size.height() & 0xFF);
            jpeg[at + 7] = char(size.width() >> 8);
            jpeg[at + 8] = char(size.width() & 0xFF);
            return jpeg;
        }
    }
    qFatal("withDeclaredSize: no frame header");
}

QByteArray withFillBytesAndStrayMarkers(const QByteArray& jpeg)
{
    // FF DA is always a scan header: coded data stuffs a zero after each FF, and libjpeg's
    // tables and headers hold no such pair.
    QByteArray result = jpeg;
    result.replace(QByteArray("\xFF\xDA", 2), QByteArray("\xFF\xD3\xFF\x01\xFF\xFF\xFF\xDA", 8));
    return result;
}
