/*
 * Reports whether a widget's window can be seen, and keeps the widget hearing that window's later
 * Expose events.
 */
#include "mascot/window_exposure.h"

#include <QWidget>
#include <QWindow>

namespace quorrel {

bool watchWindowExposure(QWidget* view) {
    if (!view->isVisible())
        return false;
    QWindow* handle = view->window()->windowHandle();
    if (!handle)
        return false;
    handle->removeEventFilter(view);
    handle->installEventFilter(view);
    return handle->isExposed();
}

} // namespace quorrel
