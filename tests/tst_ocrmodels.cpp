// The text reader's networks as the build rewrote them (scripts/rewrite-ocr-models.py): OpenCV's
// dnn loads them and runs them at the shapes the reader uses; what text comes out is the engine's
// tests' business.

#include "text/OcrNetwork.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>

namespace {

// The characters' classes: the CTC blank, one a line of keys.txt, the space.
constexpr int kBlankClass = 0;
constexpr int kRecognitionHeight = 48;
constexpr int kColumnsPerStep = 8;

QString modelsDir() { return qEnvironmentVariable("LUMETRA_OCR_MODELS_DIR"); }

// The characters of keys.txt, one a line (the last line has no newline).
QList<QByteArray> keys()
{
    QFile file(modelsDir() + "/keys.txt");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A picture of black text on white, or white alone.
QImage picture(QSize size, const QString& text)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(size.height() * 3 / 5);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
    return image;
}

// PaddleOCR's input: planes of R, G, B as (value / 255 - mean) / deviation.
cv::Mat blob(const QImage& image, const float mean[3], const float deviation[3])
{
    const int sizes[] = { 1, 3, image.height(), image.width() };
    cv::Mat result(4, sizes, CV_32F);
    float* planes = result.ptr<float>();
    const qsizetype plane = qsizetype(image.width()) * image.height();
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int channels[] = { qRed(row[x]), qGreen(row[x]), qBlue(row[x]) };
            for (int c = 0; c < 3; ++c)
                planes[c * plane + qsizetype(y) * image.width() + x]
                    = (channels[c] / 255.0f - mean[c]) / deviation[c];
        }
    }
    return result;
}

// The recognition network at one width: rec.onnx (the layers and weights every width shares)
// followed by rec-<width>.onnx (its input and output) are one serialized model.
cv::dnn::Net recognitionNetwork(int width)
{
    QByteArray model;
    for (const QString& name : { QStringLiteral("rec.onnx"), QString("rec-%1.onnx").arg(width) }) {
        QFile file(modelsDir() + u'/' + name);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        model += file.readAll();
    }
    return readOcrNetwork(model.constData(), size_t(model.size()));
}

int countAbove(const cv::Mat& map, float threshold)
{
    int count = 0;
    const float* value = map.ptr<float>();
    for (size_t i = 0; i < map.total(); ++i)
        count += value[i] > threshold;
    return count;
}

// One layer run alone on an input.
cv::Mat runLayer(const std::string& type, cv::dnn::LayerParams params, const cv::Mat& input)
{
    params.name = "layer";
    params.type = type;
    cv::dnn::Net net;
    net.addLayerToPrev(params.name, params.type, params);
    net.setInput(input);
    return net.forward().clone();
}

cv::Mat randomTensor(const std::vector<int>& sizes)
{
    cv::Mat tensor(sizes, CV_32F);
    cv::randu(tensor, -2.0, 2.0);
    return tensor;
}

// A [1,C,H,W] tensor with zeros added around it: OpenCV's own convolution pads both sides of an
// axis alike only.
cv::Mat withZeros(const cv::Mat& input, const QList<int>& margins)
{
    const int channels = input.size[1];
    const int height = input.size[2];
    const int width = input.size[3];
    cv::Mat padded(
        { 1, channels, height + margins[0] + margins[2], width + margins[1] + margins[3] }, CV_32F,
        cv::Scalar(0));
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < height; ++y)
            std::copy_n(input.ptr<float>(0, c, y), width,
                padded.ptr<float>(0, c, y + margins[0]) + margins[1]);
    return padded;
}

} // namespace

class TestOcrModels : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!modelsDir().isEmpty(), "LUMETRA_OCR_MODELS_DIR is not set");
        cv::setNumThreads(1);
        // The importer warns of every node of the "lumetra" domain before it finds their layers.
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    }

    void keysAreTheCharacterList()
    {
        const QList<QByteArray> lines = keys();
        QCOMPARE(lines.size(), 6623);
        QCOMPARE(QString::fromUtf8(lines.first()), QStringLiteral("'"));
        QVERIFY(lines.contains(QStringLiteral("屏").toUtf8()));
    }

    void detectionRunsAtAnySizeOf32_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("640 x 960") << QSize(960, 640);
        QTest::newRow("224 x 1440") << QSize(1440, 224);
    }

    void detectionRunsAtAnySizeOf32()
    {
        QFETCH(QSize, size);
        cv::dnn::Net net = readOcrNetwork((modelsDir() + "/det.onnx").toStdString());
        QVERIFY(!net.empty());
        const float mean[] = { 0.485f, 0.456f, 0.406f };
        const float deviation[] = { 0.229f, 0.224f, 0.225f };
        for (const bool withText : { false, true }) {
            net.setInput(blob(
                picture(size, withText ? QStringLiteral("  Lumetra 屏幕录像 search") : QString()),
                mean, deviation));
            const cv::Mat map = net.forward();
            QCOMPARE(map.dims, 4);
            QCOMPARE(map.size[0], 1);
            QCOMPARE(map.size[1], 1);
            QCOMPARE(map.size[2], size.height());
            QCOMPARE(map.size[3], size.width());
            double low = 0;
            double high = 0;
            cv::minMaxIdx(map, &low, &high);
            QVERIFY(low >= 0 && high <= 1);
            // Text pixels pass the reader's threshold of 0.3, and a blank picture has none.
            if (withText)
                QVERIFY2(countAbove(map, 0.3f) > 1000,
                    qPrintable(QString::number(countAbove(map, 0.3f))));
            else
                QCOMPARE(countAbove(map, 0.3f), 0);
        }
    }

    void recognitionGivesOneStepPer8Columns_data()
    {
        QTest::addColumn<int>("width");
        const QStringList files = QDir(modelsDir()).entryList({ "rec-*.onnx" }, QDir::Files);
        QVERIFY2(!files.isEmpty(), "no rec-<width>.onnx");
        for (const QString& file : files) {
            const int width = file.mid(4, file.size() - 4 - 5).toInt();
            QTest::newRow(qPrintable(file)) << width;
        }
    }

    void recognitionGivesOneStepPer8Columns()
    {
        QFETCH(int, width);
        QVERIFY(width > 0 && width % kColumnsPerStep == 0);
        cv::dnn::Net net = recognitionNetwork(width);
        QVERIFY(!net.empty());
        const float mean[] = { 0.5f, 0.5f, 0.5f };
        const float deviation[] = { 0.5f, 0.5f, 0.5f };
        for (const bool withText : { false, true }) {
            net.setInput(blob(picture(QSize(width, kRecognitionHeight),
                                  withText ? QStringLiteral("文件 file") : QString()),
                mean, deviation));
            const cv::Mat steps = net.forward();
            QCOMPARE(steps.dims, 3);
            QCOMPARE(steps.size[0], 1);
            QCOMPARE(steps.size[1], width / kColumnsPerStep);
            QCOMPARE(steps.size[2], keys().size() + 2);
            // The classes' scores (the reader takes their softmax): the best at each step.
            int characters = 0;
            for (int t = 0; t < steps.size[1]; ++t) {
                const float* row = steps.ptr<float>(0, t);
                int best = kBlankClass;
                for (int c = 0; c < steps.size[2]; ++c)
                    if (row[c] > row[best])
                        best = c;
                characters += best != kBlankClass;
            }
            // A blank line reads as blanks alone; a line of text as something else.
            if (withText)
                QVERIFY(characters > 0);
            else
                QCOMPARE(characters, 0);
        }
    }

    // The rewritten networks' depthwise convolutions larger than 3 x 3 run as a layer of the
    // reader's own: it gives what OpenCV's own convolution gives with the same weights.
    void ownDepthwiseConvIsOpenCvs_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<QList<int>>("steps"); // rows, columns
        QTest::addColumn<QList<int>>("margins"); // top, left, bottom, right
        QTest::addColumn<QSize>("size");
        QTest::newRow("5x5") << 5 << QList { 1, 1 } << QList { 2, 2, 2, 2 } << QSize(40, 6);
        QTest::newRow("5x5, rows halved")
            << 5 << QList { 2, 1 } << QList { 2, 2, 2, 2 } << QSize(40, 6);
        QTest::newRow("5x5, both halved, odd sizes")
            << 5 << QList { 2, 2 } << QList { 2, 2, 2, 2 } << QSize(13, 7);
        QTest::newRow("5x5, margins unequal")
            << 5 << QList { 1, 1 } << QList { 1, 2, 3, 0 } << QSize(9, 5);
        QTest::newRow("5x5, input smaller than the window")
            << 5 << QList { 1, 1 } << QList { 2, 2, 2, 2 } << QSize(2, 3);
        QTest::newRow("7x7, columns by 3")
            << 7 << QList { 1, 3 } << QList { 3, 3, 3, 3 } << QSize(17, 9);
    }

    void ownDepthwiseConvIsOpenCvs()
    {
        QFETCH(int, window);
        QFETCH(QList<int>, steps);
        QFETCH(QList<int>, margins);
        QFETCH(QSize, size);
        constexpr int kChannels = 3;
        cv::theRNG().state = 20261215;
        const cv::Mat weights = randomTensor({ kChannels, 1, window, window });
        const cv::Mat bias = randomTensor({ kChannels });
        const cv::Mat input = randomTensor({ 1, kChannels, size.height(), size.width() });

        cv::dnn::LayerParams opencv;
        const int kernel[] = { window, window };
        opencv.set("kernel_size", cv::dnn::DictValue::arrayInt(kernel, 2));
        opencv.set("stride", cv::dnn::DictValue::arrayInt(steps.constData(), 2));
        opencv.set("group", kChannels);
        opencv.set("num_output", kChannels);
        opencv.set("bias_term", true);
        opencv.blobs = { weights, bias };
        const cv::Mat expected = runLayer("Convolution", opencv, withZeros(input, margins));

        registerOcrLayers();
        cv::dnn::LayerParams own;
        own.set("window", window);
        own.set("step", cv::dnn::DictValue::arrayInt(steps.constData(), 2));
        own.set("margins", cv::dnn::DictValue::arrayInt(margins.constData(), 4));
        own.blobs = { weights, bias };
        const cv::Mat got = runLayer("lumetra.DepthwiseConv", own, input);

        QCOMPARE(got.dims, 4);
        for (int axis = 0; axis < 4; ++axis)
            QCOMPARE(got.size[axis], expected.size[axis]);
        QVERIFY2(cv::norm(got, expected, cv::NORM_INF) < 1e-5,
            qPrintable(QString::number(cv::norm(got, expected, cv::NORM_INF))));
    }

    // x * Clip(x + 3, 0, 6) / 6, then scaled and shifted: each piece of the curve.
    void ownHardSwishIsTheCurve()
    {
        registerOcrLayers();
        cv::dnn::LayerParams params;
        params.set("scale", 2.0f);
        params.set("shift", 0.5f);
        const float x[] = { -4.0f, -3.0f, -1.5f, 0.0f, 1.0f, 3.0f, 5.0f };
        // 0 below -3, x (x + 3) / 6 between, x above 3; times 2, plus 0.5.
        const float curve[] = { 0.0f, 0.0f, -0.375f, 0.0f, 4.0f / 6.0f, 3.0f, 5.0f };
        const int sizes[] = { 1, 1, 1, 7 };
        const cv::Mat input(4, sizes, CV_32F, const_cast<float*>(x));
        const cv::Mat got = runLayer("lumetra.ScaledHardSwish", params, input);
        QCOMPARE(int(got.total()), 7);
        for (int i = 0; i < 7; ++i)
            QVERIFY2(std::abs(got.ptr<float>()[i] - (2.0f * curve[i] + 0.5f)) < 1e-6f,
                qPrintable(QStringLiteral("at %1: %2").arg(x[i]).arg(got.ptr<float>()[i])));
    }
};

QTEST_MAIN(TestOcrModels)
#include "tst_ocrmodels.moc"
