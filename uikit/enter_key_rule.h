// Enter in a window of the suite does what the focused control suggests and never presses a button the user
// did not aim at. Left to itself a QDialog picks a default button: as it is shown, the first auto-default
// push button in its focus chain, and later any auto-default button that takes the focus; Enter in any
// edit then presses that button. The rule, installed on a window, turns auto-default off at each show for
// its push buttons that were not made default on purpose (setDefault), so that Enter goes to the window
// itself after the focused edit's own check; Enter on a focused push button still presses that button.
// Resizable dialogs install it (resizeable_dlg.h); modal OK/Cancel dialogs do not, and the button they make
// default (OK) keeps Enter. GUI thread only.
#pragma once

class QDialog;

// Installs the rule on dialog for its lifetime; buttons added after a show are taken at the next show.
void installEnterKeyRule(QDialog* dialog);
