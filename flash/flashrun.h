#pragma once

#include <QStringList>

class QTextStream;

namespace flash {

// The whole program after its application object is made: reads the
// arguments, picks the devices, runs their jobs in one event loop and says
// how each ended. `terminal` draws live progress bars. Returns the exit status.
int run(const QStringList &arguments, QTextStream &out, QTextStream &err, bool terminal);

} // namespace flash
