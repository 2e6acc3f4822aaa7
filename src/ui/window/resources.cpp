#include "ui/window/resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function at global scope, so it must not be
// called from inside a namespace.
void initResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(resources);
        Q_INIT_RESOURCE(i18n);
        return true;
    }();
    Q_UNUSED(registered);
}
