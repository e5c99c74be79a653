// Enter in the suite's windows.
#include "enter_key_rule.h"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace {

bool isEnter(const QKeyEvent* key)
{
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier;
}

class EnterKeyRule : public QObject {
public:
    explicit EnterKeyRule(QDialog* dialog) : QObject(dialog), dialog_(dialog) { dialog->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != dialog_)
            return false;
        if (event->type() == QEvent::Show) {
            // The dialog picks its default button after this event (QDialog::setVisible), among the
            // auto-default ones.
            for (QPushButton* b : ownButtons())
                if (!b->isDefault())
                    b->setAutoDefault(false);
        } else if (event->type() == QEvent::KeyPress && isEnter(static_cast<QKeyEvent*>(event))) {
            // A focused button without auto-default leaves Enter to its window: it is pressed here.
            auto* focused = qobject_cast<QPushButton*>(dialog_->focusWidget());
            if (focused && focused->window() == dialog_ && focused->isEnabled() && focused->isVisible()) {
                focused->click();
                return true;
            }
        }
        return false;
    }

private:
    // The push buttons of this window, not those of a dialog it owns.
    QList<QPushButton*> ownButtons() const
    {
        QList<QPushButton*> own;
        for (QPushButton* b : dialog_->findChildren<QPushButton*>())
            if (b->window() == dialog_)
                own.push_back(b);
        return own;
    }

    QDialog* dialog_;
};

} // namespace

void installEnterKeyRule(QDialog* dialog)
{
    if (dialog)
        new EnterKeyRule(dialog);
}
