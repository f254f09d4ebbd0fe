// SPDX-License-Identifier: MIT
#pragma once

namespace quorrel {

// Whether Qt Multimedia has a backend it can load. Qt 6.4 aborts the process when a QMediaPlayer is created
// and no backend plugin loads, so nothing may create one before asking here. A backend is taken as present
// when a multimedia plugin file exists in Qt's plugin folders (the one named by QT_MEDIA_BACKEND when that is
// set) and, for GStreamer, when GStreamer's own plugin with the playbin element is installed.
class MediaBackend {
public:
    static bool isAvailable();
};

} // namespace quorrel
