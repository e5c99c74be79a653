/*
 * Routes file choices to a FilePicker held in a function-local static when one is set, and
 * otherwise to QFileDialog. It also copies chosen paths into edits and fixed char buffers, formats
 * list values, and lets a dialog decide on pop-up menu items. The static is read and replaced
 * without a lock, so setFilePicker must be called on the GUI thread before the windows it answers
 * open.
 */
#include "file_dialogs.h"

#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>

#include "platform/text_copy.h"
#include "plugin_files.h"

namespace {

FilePicker& filePicker() // GUI thread
{
    // Empty until setFilePicker stores one, so the pick functions fall back to the dialogs.
    static FilePicker picker;
    return picker;
}

} // namespace

QString pickOpenFile(QWidget* owner, const QString& caption, const QString& start, const QString& filter)
{
    if (filePicker())
        return filePicker()(owner, caption, start, filter, false);
    return QFileDialog::getOpenFileName(owner, caption, start, filter);
}

QString pickSaveFile(QWidget* owner, const QString& caption, const QString& start, const QString& filter)
{
    if (filePicker())
        return filePicker()(owner, caption, start, filter, true);
    return QFileDialog::getSaveFileName(owner, caption, start, filter);
}

FilePicker setFilePicker(FilePicker picker)
{
    return std::exchange(filePicker(), std::move(picker));
}

void browseSaveFile(QString& path, QLineEdit* edit)
{
    if (!edit)
        return;
    path = edit->text();
    QString folder;
    // For "/data/out.bin" slash is 5 and the dialog opens in "/data"; a lone leading '/' (slash 0)
    // or no slash leaves folder empty.
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0)
        folder = path.left(slash);
    const QString chosen = QFileDialog::getSaveFileName(edit->window(), QString(), folder,
                                                        QStringLiteral("All files (*)"));
    if (chosen.isEmpty())
        return;
    path = chosen;
    edit->setText(path);
}

bool browseForFolder(QWidget* owner, const char* start, char* out)
{
    if (!out)
        return false;
    // Cleared first, so out is empty on every false return below.
    out[0] = '\0';
    const QString from = start && *start ? QString::fromUtf8(start) : QDir::currentPath();
    const QString chosen = QFileDialog::getExistingDirectory(owner, QString(), from, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return false;
    const QByteArray bytes = chosen.toUtf8();
    // The terminator needs a byte, so a path of exactly kPluginPathSize bytes is refused.
    if (static_cast<size_t>(bytes.size()) >= kPluginPathSize)
        return false;
    plat::copyText(out, kPluginPathSize, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    return true;
}

void setListValueText(QTreeWidget* list, int item, const char* format, ...)
{
    if (!list || !format || item < 0 || item >= list->topLevelItemCount())
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    // The sizing call consumes its list, so the second vsnprintf needs the untouched args.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // For "%d" with 42, length is 2 and the buffer 3; an empty or failing format leaves one '\0',
    // setting an empty value.
    std::vector<char> text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    list->topLevelItem(item)->setText(1, QString::fromUtf8(text.data()));
}

void updatePopupMenuCmdUI(QWidget* dialog, QMenu* popup)
{
    if (!popup)
        return;
    auto* handler = dynamic_cast<CmdUIHandler*>(dialog);
    for (QAction* action : popup->actions()) {
        if (action->isSeparator() || action->menu())
            continue;
        // Nothing here enables an item; one the handler accepts keeps the state the handler gave
        // it.
        if (!handler || !handler->OnUpdateCmdUI(action))
            action->setEnabled(false);
    }
}

void connectPopupMenuCmdUI(QWidget* dialog, QMenu* popup)
{
    if (!popup)
        return;
    // With popup as the context object, the connection ends when the menu is destroyed.
    QObject::connect(popup, &QMenu::aboutToShow, popup, [dialog, popup] { updatePopupMenuCmdUI(dialog, popup); });
}
