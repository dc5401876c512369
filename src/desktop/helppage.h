#pragma once

#include <QString>

// The input-permission help page ships inside the program, so it is there however the program
// was installed, or not installed at all.
namespace Desktop {

// The shell commands that grant the permission, exactly as the help page gives them: the
// notification quotes them from the page so that the two cannot disagree.
QString grantCommands();

// Writes the page in the current language to the user's data folder (again, when the copy
// there was deleted, edited or made read-only) and returns its path; empty when no folder
// of the user's can take it.
QString writeHelpPage();

} // namespace Desktop
