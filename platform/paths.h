#pragma once
// The program folder and the folders beside it. The program folder is $ORVALIS_HOME when that is
// set, otherwise the folder of the executable. Paths use '/'.

#include <QString>

namespace platform {

QString ExecutablePath();
QString ProgramFolder();
// The program folder followed by '/' and the relative path.
QString ProgramPath(const QString& relative);

}  // namespace platform
