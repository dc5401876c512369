#pragma once

#include <QString>

#include <sys/types.h>

namespace Diag {

// Why a path that is not a regular file is left alone, in the words the program's warnings use.
QString notRegularFile(mode_t mode);

} // namespace Diag
