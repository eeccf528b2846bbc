#pragma once

#include <QPixmap>

namespace tunorra {

// The 120 × 100 logo of the configuration page, drawn rather than stored: a remote handset beside a note on
// the program's colours, with its name. Window's thread (or any thread with a QGuiApplication, as QImage is).
QPixmap MakeLogo();

// The program's icon at `size` pixels square, for the window and the task bar.
QPixmap MakeIcon(int size);

}  // namespace tunorra
