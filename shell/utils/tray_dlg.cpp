/*
 * Builds and runs the tray window. It holds a splash dialog shown briefly at start, the tray menu,
 * and either a system tray icon or, where the desktop has no tray, a fallback window carrying the
 * same menu. Built-in commands keep fixed ids in their actions' data. Plug-in items get command
 * ids from ids_ and are found again by walking the menu tree. Every action's trigger reaches
 * OnCommand, which runs built-in commands itself and hands plug-in ids to the manager's function
 * table. The splash flag is read from the ini file at construction and written back on destruction
 * only when it differs from the stored text.
 */
#include "tray_dlg.h"

#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include "app_icon.h"
#include "hyper_link.h"
#include "log_dlg.h"
#include "uikit/menu_path.h"
#include "uikit/message_box.h"
#include "platform/ini.h"
#include "uikit/smart_static.h"
#include "utils_app.h"

namespace {

const char kSplashSection[] = "Splash screen";
const char kSplashKey[] = "Disable";
constexpr int kExitRetryMs = 50; // long enough for an ended dialog's loop to return before Exit comes back

// Q_ASSERT only checks in debug builds; it catches calls made from any thread other than the one
// owning qApp.
void assertGuiThread()
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
}

// Depth-first search: it descends into every sub-menu and returns the first leaf action whose data
// equals commandId, or nullptr. Sub-menu entries and separators never match.
QAction* findCommandIn(const QMenu* menu, int commandId)
{
    for (QAction* action : menu->actions()) {
        if (QMenu* sub = action->menu()) {
            if (QAction* found = findCommandIn(sub, commandId))
                return found;
        } else if (!action->isSeparator() && action->data().isValid() && action->data().toInt() == commandId) {
            return action;
        }
    }
    return nullptr;
}

} // namespace

// ---- CTrayFallbackWnd ----

CTrayFallbackWnd::CTrayFallbackWnd(QMenu* menu) : QWidget(nullptr, Qt::Window), menu_(menu)
{
    assertGuiThread();
    setWindowTitle(QStringLiteral("Tarvik Loader"));
    setWindowIcon(appIcon());
    auto* text = new QLabel(QStringLiteral("Tarvik Loader is running."), this);
    button_ = new QPushButton(QStringLiteral("Menu"), this);
    // The menu is not owned here: CTrayDlg deletes it, after deleting this window.
    button_->setMenu(menu_);
    auto* layout = new QVBoxLayout(this);
    // The layout places the controls but sets no size limits on the window: not every platform takes
    // them (the headless one warns), and the initial size below is the layout's preferred one.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(text);
    layout->addWidget(button_);
    adjustSize();
}

void CTrayFallbackWnd::closeEvent(QCloseEvent* event)
{
    // This window is the only way to the menu: closing it only minimises it (Exit ends the suite).
    event->ignore();
    showMinimized();
}

void CTrayFallbackWnd::contextMenuEvent(QContextMenuEvent* event)
{
    // A right click anywhere in the window opens the same menu at the cursor.
    menu_->popup(event->globalPos());
}

// ---- CTrayDlg ----

CTrayDlg::CTrayDlg(std::string iniPath)
    : QDialog(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), iniPath_(std::move(iniPath))
{
    assertGuiThread();
    setWindowTitle(QStringLiteral("Tarvik Loader"));
    setWindowIcon(appIcon());
    // A missing key reads as 0, so the splash is shown by default.
    splashDisabled_ = plat::getProfileInt(kSplashSection, kSplashKey, 0, iniPath_.c_str()) != 0;
    // The raw text is kept for the destructor's comparison. For example, a missing key leaves ""
    // here, which differs from "0", so "0" gets written at the end.
    char stored[16] = "";
    plat::getProfileString(kSplashSection, kSplashKey, "", stored, sizeof stored, iniPath_.c_str());
    storedSplash_ = stored;
    // The flag must be read before buildSplash, which sets the checkbox from it. buildMenu must
    // run before the tray icon or fallback takes menu_.
    buildSplash();
    buildMenu();

    splashTimer_.setInterval(kSplashTick);
    connect(&splashTimer_, &QTimer::timeout, this, &CTrayDlg::OnSplashTimer);

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon_ = new QSystemTrayIcon(appIcon(), this);
        trayIcon_->setToolTip(QStringLiteral("Tarvik Loader"));
        trayIcon_->setContextMenu(menu_); // the right button opens it at the cursor; the left does nothing
        trayIcon_->show();
    } else {
        fallback_ = new CTrayFallbackWnd(menu_);
        fallback_->show();
    }
}

CTrayDlg::~CTrayDlg()
{
    assertGuiThread();
    splashTimer_.stop();
    if (trayIcon_)
        trayIcon_->hide();
    // The fallback window has no parent, so it is deleted here, before menu_, which its button
    // shows. If the QPointer is already null, deleting it does nothing.
    delete fallback_.data();
    // A setting that the file holds as it is stays unwritten: the end then does not read a large file
    // once more for nothing.
    const char* value = splashDisabled_ ? "1" : "0";
    std::string error;
    // A nonzero result from writeProfileString counts as failure; the text it returned is reported
    // on stderr.
    if (storedSplash_ != value &&
        plat::writeProfileString(kSplashSection, kSplashKey, value, iniPath_.c_str(), &error) != 0)
        std::fprintf(stderr, "Cannot save the splash setting: %s\n", error.c_str());
    // The menu was created without a parent, so nothing else frees it.
    delete menu_;
}

void CTrayDlg::buildSplash()
{
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    auto* picture = new QLabel(this);
    picture->setPixmap(splashPicture(QSize(400, 220)));

    title_ = new CSmartStatic(QStringLiteral("Tarvik Loader"), this);
    QFont bold = title_->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 2);
    title_->setFont(bold);
    title_->setTextColor(QColor(16, 32, 64));
    subtitle_ = new CSmartStatic(QStringLiteral("Control and read-out of hybrid pixel detectors"), this);
    subtitle_->setTextColor(QColor(70, 70, 70));

    // This is the folder holding the ini file. The log link, by contrast, points to log.txt in the
    // current working directory.
    const QString folder = QFileInfo(QString::fromStdString(iniPath_)).absolutePath();
    folderLink_ = new CHyperLink(QStringLiteral("Program folder"), this);
    folderLink_->setLink(QUrl::fromLocalFile(folder));
    logLink_ = new CHyperLink(QStringLiteral("Log file"), this);
    logLink_->setLink(QUrl::fromLocalFile(QDir::current().absoluteFilePath(QStringLiteral("log.txt"))));

    disable_ = new QCheckBox(QStringLiteral("Disable"), this);
    disable_->setChecked(splashDisabled_);
    // The checkbox only changes the flag in memory; the destructor saves it.
    connect(disable_, &QCheckBox::toggled, this, [this](bool on) { splashDisabled_ = on; });

    auto* links = new QHBoxLayout;
    links->addWidget(folderLink_);
    links->addSpacing(16);
    links->addWidget(logLink_);
    links->addStretch(1);
    links->addWidget(disable_);
    auto* layout = new QVBoxLayout(this);
    // The layout places the controls but sets no size limits on the window: not every platform takes
    // them (the headless one warns), and the initial size below is the layout's preferred one.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    // No margins on the top and sides let the picture reach the window's edges.
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(picture);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(12, 4, 12, 0);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    texts->addLayout(links);
    layout->addLayout(texts);
    adjustSize();
}

void CTrayDlg::addCommand(const QString& text, int commandId)
{
    QAction* action = menu_->addAction(text);
    // The id in the action's data is what findCommandIn matches on.
    action->setData(commandId);
    connect(action, &QAction::triggered, this, [this, commandId] { OnCommand(commandId); });
}

void CTrayDlg::buildMenu()
{
    menu_ = new QMenu;
    menu_->setObjectName(QStringLiteral("trayMenu"));
    menu_->addSeparator();
    addCommand(QStringLiteral("&Add Plugin"), ID_ADD_PLUGIN);
    addCommand(QStringLiteral("Show &Managed Items"), ID_SHOW_MANAGED_ITEMS);
    addCommand(QStringLiteral("Show &Log"), ID_SHOW_LOG);
    menu_->addSeparator();
    addCommand(QStringLiteral("&Find New Tvk Devices"), ID_FIND_NEW_TVKS);
    menu_->addSeparator();
    addCommand(QStringLiteral("A&bout..."), ID_APP_ABOUT);
    addCommand(QStringLiteral("E&xit"), ID_APP_EXIT);
}

void CTrayDlg::startSplash()
{
    assertGuiThread();
    if (splashDisabled_)
        return;
    // Resetting the count gives every start the full display time.
    splashElapsed_ = 0;
    // The available geometry leaves out task bars. Without a primary screen, the window stays
    // where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    splashTimer_.start();
}

void CTrayDlg::OnSplashTimer()
{
    // With a tick of 1000 and a limit of 3000, the ticks give 1000, 2000 and 3000 without hiding,
    // and the fourth tick (4000) hides the splash: about four seconds on screen.
    splashElapsed_ += kSplashTick;
    if (splashElapsed_ > kSplashLimit) {
        splashTimer_.stop();
        hide();
    }
}

void CTrayDlg::closeEvent(QCloseEvent* event)
{
    // Closing only hides the splash, so the dialog, which owns the tray icon, lives on.
    event->ignore();
    hide();
}

QAction* CTrayDlg::findCommand(int commandId) const
{
    return findCommandIn(menu_, commandId);
}

void CTrayDlg::OnCommand(int commandId)
{
    assertGuiThread();
    // The table may be null, and each function pointer may be null; every call below checks both.
    const _IntFuncTable* table = CTvkMgrUtilsApp::instance().intFuncTable();
    switch (commandId) {
    case ID_ADD_PLUGIN:
        OnAddPlugin();
        return;
    case ID_SHOW_MANAGED_ITEMS:
        CTvkMgrUtilsApp::instance().showManagedItems();
        return;
    case ID_SHOW_LOG:
        if (CTvkLogDlg* log = CTvkMgrUtilsApp::instance().logDlg()) {
            log->show();
            log->activateWindow();
        }
        return;
    case ID_FIND_NEW_TVKS:
        if (table && table->tvkCtrlFindNewTvks)
            table->tvkCtrlFindNewTvks();
        return;
    case ID_APP_ABOUT:
        OnAbout();
        return;
    case ID_APP_EXIT:
        // The menu's Exit goes through the application's requestExit, not straight to OnExit.
        CTvkMgrUtilsApp::instance().requestExit();
        return;
    default:
        break;
    }
    // Ids that match no built-in command and lie outside the plug-in range are ignored. Ids whose
    // item has been removed give no item from itemOf and are ignored too.
    if (!MenuIdMap::inRange(commandId))
        return;
    const std::optional<int> item = ids_.itemOf(commandId);
    if (item && table && table->intCallMenuItemByID)
        table->intCallMenuItemByID(*item);
}

void CTrayDlg::OnAddPlugin()
{
    // The file dialog opens in the plugins folder next to the ini file.
    const QString folder = QFileInfo(QString::fromStdString(iniPath_)).absolutePath() + QStringLiteral("/plugins");
    const QString path =
        QFileDialog::getOpenFileName(nullptr, QStringLiteral("Add Plugin"), folder,
                                     QStringLiteral("Plugins (*.so);;All files (*)"));
    if (path.isEmpty())
        return;
    const _IntFuncTable* table = CTvkMgrUtilsApp::instance().intFuncTable();
    if (table && table->mgrAddPlugin)
        table->mgrAddPlugin(QFile::encodeName(path).constData());
}

void CTrayDlg::OnAbout()
{
    messageBox(nullptr,
               QStringLiteral("Tarvik Loader\n\nControl, read-out and analysis of Tarvik hybrid pixel detectors.\n"
                              "Plug-ins add their tools to this menu."),
               QStringLiteral("About Tarvik Loader"), MSGBOX_OK | MSGBOX_ICONINFORMATION);
}

void CTrayDlg::OnExit()
{
    assertGuiThread();
    // The guard makes repeated requests, including timer retries queued after the exit began,
    // return at once.
    if (exiting_)
        return;
    // A modal dialog's loop runs inside the code of a window that Exit destroys: the dialog is ended
    // first, and Exit comes back after its loop has returned (and ends the next one its caller opens).
    if (QWidget* modal = QApplication::activeModalWidget()) {
        // Rejecting ends the dialog's exec loop. Other modal widgets are closed, or hidden if they
        // refuse to close.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else if (!modal->close())
            modal->hide();
        // The retry repeats every 50 ms for as long as any modal widget is active.
        QTimer::singleShot(kExitRetryMs, this, &CTrayDlg::OnExit);
        return;
    }
    // The flag is set before the manager shuts down, so calls made during mgrExitManager do
    // nothing.
    exiting_ = true;
    splashTimer_.stop();
    hide();
    if (trayIcon_)
        trayIcon_->hide();
    if (fallback_)
        fallback_->hide();
    const _IntFuncTable* table = CTvkMgrUtilsApp::instance().intFuncTable();
    if (table && table->mgrExitManager)
        table->mgrExitManager();
    // This only asks the event loop to return 0; destruction happens after the loop ends.
    QCoreApplication::exit(0);
}

// ---- plug-in items ----

int CTrayDlg::addMenuItem(const QString& itemName, const QString& menuPath, int mgrItemId)
{
    assertGuiThread();
    // An empty result means every plug-in command id is in use.
    const std::optional<int> commandId = ids_.add(mgrItemId);
    if (!commandId)
        return -1;
    addMenuItemByPath(menu_, itemName, menuPath, *commandId);
    // The action placed by addMenuItemByPath is found by its id and connected to OnCommand. If
    // none is found, the id stays reserved but nothing is connected.
    if (QAction* action = findCommand(*commandId)) {
        const int id = *commandId;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
    return 0;
}

int CTrayDlg::removeMenuItem(int mgrItemId)
{
    assertGuiThread();
    const std::optional<int> commandId = ids_.remove(mgrItemId);
    // Only the item's own action is deleted, which removes it from its menu; sub-menus on its path
    // stay. If no action is found, deleting nullptr does nothing.
    if (commandId)
        delete findCommand(*commandId);
    return 0;
}

int CTrayDlg::renameMenuItem(int mgrItemId, const QString& newText)
{
    assertGuiThread();
    // An unknown item id changes nothing and still returns 0.
    if (const std::optional<int> commandId = ids_.commandOf(mgrItemId))
        if (QAction* action = findCommand(*commandId))
            action->setText(newText);
    return 0;
}

int CTrayDlg::renameSubMenu(const char* parentPath, const QString& oldText, const QString& newText)
{
    assertGuiThread();
    QMenu* current = menu_;
    if (parentPath) {
        // Empty components are skipped, so "Tools||Detectors" walks like "Tools|Detectors". Every
        // level must name a sub-menu; a plain item or a missing text gives -1.
        const QStringList levels = QString::fromUtf8(parentPath).split(QLatin1Char('|'), Qt::SkipEmptyParts);
        for (const QString& level : levels) {
            const int pos = findSubMenuByText(current, level);
            QMenu* sub = pos >= 0 ? current->actions().at(pos)->menu() : nullptr;
            if (!sub)
                return -1;
            current = sub;
        }
    }
    // The index refers to current->actions(). The entry found may be a plain item, whose text is
    // renamed instead.
    const int pos = findSubMenuByText(current, oldText);
    if (pos < 0)
        return -1;
    QAction* entry = current->actions().at(pos);
    if (QMenu* sub = entry->menu())
        sub->setTitle(newText); // keeps its place and its items
    else
        entry->setText(newText);
    return 0;
}
