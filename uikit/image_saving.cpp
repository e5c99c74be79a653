// Saving pictures and plots as image files.
#include "image_saving.h"

#include <QBuffer>
#include <QFileDialog>
#include <QImageWriter>

#include "gif_writer.h"
#include "image_encoders.h"
#include "platform/file_write.h"
#include "pluginfw/tvk_utils.h"

namespace {

// The image filters, their default extensions and names, 1-based as the remembered index counts them.
struct ImageFilter {
    // text is the filter shown in the dialog, suffix is the default suffix set for it (empty for
    // All files, so no extension is added), and name goes out as request.defaultName.
    const char* text;
    const char* suffix;
    const char* name;
};
// Order matters: the remembered index picks an entry 1-based, so index 1 is PNG and 8 is All
// files.
const ImageFilter kImageFilters[] = {
    {"PNG Portable Network Graphics (*.png)", "png", "*.png"},
    {"EMF Windows Enhanced Metafile (*.emf)", "emf", "*.emf"},
    {"BMP Windows Bitmap (*.bmp)", "bmp", "*.bmp"},
    {"TIFF Tagged Image File Format (*.tif *.tiff)", "tif", "*.tif"},
    {"GIF CompuServe Graphics Interchange (*.gif)", "gif", "*.gif"},
    {"JPG JPEG (*.jpg *.jpeg *.jpe *.jfif)", "jpg", "*.jpg"},
    {"ASCII text files (*.txt)", "txt", "*.txt"},
    {"All files (*.*)", "", "*.*"},
};
const ImageFilter kDataFilters[] = {
    {"ASCII matrix (*.txt)", "txt", "*.txt"},  {"ASCII [X,C] (*.txt)", "txt", "*.txt"},
    {"ASCII [X,Y,C] (*.txt)", "txt", "*.txt"}, {"Binary matrix (*.bin)", "bin", "*.bin"},
    {"Binary [X,C] (*.bin)", "bin", "*.bin"},  {"Binary [X,Y,C] (*.bin)", "bin", "*.bin"},
    {"All files (*.*)", "", "*.*"},
};
// One flag word per kDataFilters entry, in the same order. getSaveDataPath returns
// kDataFlags[dataFilterIndex - 1], so both arrays must keep the same length. All files takes the
// flags of the first form.
const uint32_t kDataFlags[] = {2, 0x2002, 0x1002, 1, 0x2001, 0x1001, 2};

// Remembered per library that links this code (each plug-in has its own), GUI thread only.
int imageFilterIndex = 1;
// Kept apart from imageFilterIndex, so the image and data dialogs each reopen on their own last
// choice.
int dataFilterIndex = 1;

// A function-local static built on first use. While it is empty, runDialog opens a real
// QFileDialog.
SaveDialogHandler& dialogHandler()
{
    static SaveDialogHandler handler;
    return handler;
}

template <size_t N>
bool runDialog(QWidget* parent, const ImageFilter (&filters)[N], int& index, QString& path)
{
    SaveDialogRequest request;
    for (const ImageFilter& f : filters)
        request.filters << QString::fromLatin1(f.text);
    // An index outside 1..N falls back to 1 so that filters[index - 1] stays in range. For example
    // 0, or 9 with the 8 image filters, opens on PNG.
    if (index < 1 || index > int(N))
        index = 1;
    request.selected = index;
    request.defaultSuffix = QString::fromLatin1(filters[index - 1].suffix);
    request.defaultName = QString::fromLatin1(filters[index - 1].name);

    QString chosenPath;
    int chosen = index;
    // A non-empty handler answers instead of the dialog. chosen starts at index, so a handler that
    // leaves it alone keeps the current format.
    if (dialogHandler()) {
        if (!dialogHandler()(request, chosenPath, chosen))
            return false;
    } else {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile); // the folder must exist; an existing file is asked about
        dialog.setNameFilters(request.filters);
        dialog.selectNameFilter(request.filters[index - 1]);
        dialog.setDefaultSuffix(request.defaultSuffix);
        // The default suffix follows the filter the user switches to, found by its text. The
        // lambda holds references, which are valid only during exec() below.
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, &request, &filters](const QString& f) {
            const qsizetype i = request.filters.indexOf(f);
            if (i >= 0)
                dialog.setDefaultSuffix(QString::fromLatin1(filters[i].suffix));
        });
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        chosenPath = dialog.selectedFiles().front();
        // A filter text not in the list gives indexOf -1 and chosen 0, which the range check below
        // drops, keeping the old index.
        chosen = int(request.filters.indexOf(dialog.selectedNameFilter())) + 1;
    }
    // An empty path counts as Cancel, even from a handler that returned true.
    if (chosenPath.isEmpty())
        return false;
    // index changes only on success, so a cancelled dialog remembers nothing.
    if (chosen >= 1 && chosen <= int(N))
        index = chosen;
    path = chosenPath;
    return true;
}

} // namespace

SaveDialogHandler setSaveDialogHandler(SaveDialogHandler handler)
{
    // Takes the current handler out before installing the new one, so the caller can restore it
    // later.
    SaveDialogHandler old = std::move(dialogHandler());
    dialogHandler() = std::move(handler);
    return old;
}

int getSaveImagePath(QWidget* parent, QString& path)
{
    // Maps the dialog's true/false to the 0/1 convention of the header.
    return runDialog(parent, kImageFilters, imageFilterIndex, path) ? 0 : 1;
}

int getSaveDataPath(QWidget* parent, QString& path, uint32_t& flags)
{
    if (!runDialog(parent, kDataFilters, dataFilterIndex, path))
        return 1;
    // dataFilterIndex has just been updated by runDialog, so the flags match the form the user
    // chose.
    flags = kDataFlags[dataFilterIndex - 1];
    return 0;
}

int saveBitmapFile(const char* path, const QImage& image, std::string* error)
{
    const std::string name = path ? path : "";
    auto refuse = [&](int result, const std::string& why) {
        if (error)
            *error = "Cannot write the image file \"" + name + "\": " + why;
        return result;
    };
    // A negative index means the extension names no known format.
    const int index = findImageEncoder(getFileExtension(path));
    if (index < 0)
        return refuse(-2, "its extension names no image format.");
    // "gif" is written by encodeGif, not by a Qt image plug-in, so the supportedImageFormats check
    // skips it.
    const QByteArray writer(imageEncoderAt(index)->writer);
    // A known format without its writer is refused: never a file of another kind under its name.
    if (writer != "gif" && !QImageWriter::supportedImageFormats().contains(writer))
        return refuse(-2, "no writer for " + writer.toUpper().toStdString() + " images is installed.");
    // Checked after the format checks, so a bad extension reports -2 even for an empty image.
    if (image.isNull())
        return refuse(-1, "there is no image.");
    QByteArray bytes;
    if (writer == "gif") {
        if (!encodeGif(image, bytes))
            return refuse(-1, "the GIF encoder failed.");
    } else {
        // The image is encoded into memory first, so the file on disk is touched only once
        // encoding has succeeded.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter out(&buffer, writer);
        if (!out.write(image))
            return refuse(-1, out.errorString().toStdString() + ".");
    }
    // Any nonzero result from replaceFile becomes -1.
    return plat::replaceFile(name, bytes.constData(), static_cast<size_t>(bytes.size()), error) == 0 ? 0 : -1;
}
