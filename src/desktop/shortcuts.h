#pragma once

#include <QString>
#include <QStringList>

// What the panel's shortcuts and the launch check ask of the desktop: a notification, the
// help page in the browser, the program file in the file manager. Each returns at once and
// reports nothing.
namespace Desktop {

// Where udev reads rules: the administrator's, the package's (/usr/lib) and the older /lib.
QStringList udevRuleFolders();
// Whether the rule that gives /dev/uinput to the user at the seat is in one of the folders,
// put there by the package or by hand.
bool uinputRuleInstalled(const QStringList &folders = udevRuleFolders());
// Says in a notification how to grant the input permission: with the rule installed, that it
// takes effect at the next login; without it, the commands that install it.
void promptForTrust(bool ruleInstalled);
// Says in a notification that keys have no way out: no X11 display with XTEST either. Only
// for when that is so; with a display there is nothing to ask for.
void requestPostAccess();
// Opens the input-permission help page.
void openAccessibilitySettings();
// Shows the program file in the file manager, else opens its folder.
void revealInFinder();
// The program file the user has: the AppImage when running from one, else the executable.
QString bundlePath();

} // namespace Desktop
