// A paint device that records what a QPainter draws as an enhanced metafile (emf_writer.h), so that the
// code that paints a picture or a plot on the screen paints it into the file. Lines, polygons, paths,
// rectangles and text stay vector records (text in the font and size drawn); an image is one bitmap
// record. The pen, brush, font, clip and transformation of the painter become the metafile's; what the
// format has no record for is drawn the nearest way it can: gradients and patterns in their colour, curves
// as polygons, transparent image pixels on white, composition modes ignored.
// 96 pixels an inch; one unit of the painter without a transformation is one pixel of the picture. Like a
// QImage it may be painted on any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QPaintDevice>
#include <QString>

class EmfWriter;
class QPainter;

class EmfPaintDevice : public QPaintDevice {
public:
    // A picture of width x height pixels (1 .. EmfWriter::kMaxSide), named in the file's description.
    EmfPaintDevice(int width, int height, const QString& picture);
    ~EmfPaintDevice() override;
    EmfPaintDevice(const EmfPaintDevice&) = delete;
    EmfPaintDevice& operator=(const EmfPaintDevice&) = delete;

    QPaintEngine* paintEngine() const override;

    // After the painter has ended: writes the file over path through a temporary file. 0, or -1 with error
    // (may be null) naming the file and the reason; the old file is then kept.
    int save(const std::string& path, std::string* error = nullptr);

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    std::unique_ptr<EmfWriter> writer_;
    std::unique_ptr<QPaintEngine> engine_;
};

// Paints with paint into a metafile of width x height pixels and writes it at path: 0; -2 for a size
// outside 1 .. EmfWriter::kMaxSide (nothing written); -1 when the file could not be written (the old file
// kept). error (may be null) gets the file and the reason. For the plug-ins' own pictures too, e.g.
//     saveEmfFile(path, 800, 600, "DAC dependency scan", [&](QPainter& p) { drawCurves(p, ...); }, &error);
int saveEmfFile(const std::string& path, int width, int height, const QString& picture,
                const std::function<void(QPainter&)>& paint, std::string* error = nullptr);
