#pragma once

class QWidget;

namespace quorrel {

// Whether `view` can be seen: visible and its window exposed. Also installs `view` as an event filter on its
// window, so the view's eventFilter() hears the next Expose and can restart an animation stopped while
// hidden.
bool watchWindowExposure(QWidget* view);

} // namespace quorrel
