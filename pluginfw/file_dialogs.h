// The plug-ins' shared window helpers: file pickers that tests can answer, file and folder pickers for
// paths shown in edits, the value column of a two-column list, and the update of pop-up menu items through
// the dialog's handlers. GUI thread only.
#pragma once

#include <functional>

#include <QString>

class QAction;
class QLineEdit;
class QMenu;
class QTreeWidget;
class QWidget;

// Answers a file picker in place of the dialog: owner, caption, start (a folder or a file), filter (as
// QFileDialog takes it) and whether the file is to be written. An empty name is Cancel.
using FilePicker = std::function<QString(QWidget* owner, const QString& caption, const QString& start,
                                         const QString& filter, bool save)>;

// A file to read or to write, chosen in the file dialog (or by the picker set below); empty on Cancel.
QString pickOpenFile(QWidget* owner, const QString& caption, const QString& start, const QString& filter);
QString pickSaveFile(QWidget* owner, const QString& caption, const QString& start, const QString& filter);

// Replaces the picker and returns the previous one; an empty picker restores the dialogs. Each plug-in links
// its own copy of this code, so a test sets the picker of the module whose windows it drives.
FilePicker setFilePicker(FilePicker picker);

// A save-mode file picker for the path shown in edit ("All files (*.*)", no default extension). It opens
// in the folder of that path when the path holds a '/' after its first character. On OK path and the edit
// get the chosen path; on Cancel nothing changes.
void browseSaveFile(QString& path, QLineEdit* edit);

// A folder picker starting at start (or, when empty, the current folder). Chosen folder into out (512
// characters); false on Cancel, for a null out, and for a path that does not fit (out then empty).
bool browseForFolder(QWidget* owner, const char* start, char* out);

// printf-style text into column 1 (the value column) of row item of list; nothing for a row that does
// not exist.
void setListValueText(QTreeWidget* list, int item, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Dialogs with pop-up menus decide on their items as command-update handlers do.
class CmdUIHandler {
public:
    // Enables, checks or renames action; false when this dialog has no handler for it.
    virtual bool OnUpdateCmdUI(QAction* action) = 0;

protected:
    ~CmdUIHandler() = default;
};

// Lets the dialog (when it is a CmdUIHandler) decide on every item of popup in order; items it has no
// handler for are disabled, separators and sub-menus left alone.
void updatePopupMenuCmdUI(QWidget* dialog, QMenu* popup);
// Runs updatePopupMenuCmdUI each time popup is about to show.
void connectPopupMenuCmdUI(QWidget* dialog, QMenu* popup);
