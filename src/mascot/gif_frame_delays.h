// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

namespace quorrel {

// The delay of every image in a GIF, in hundredths of a second, in file order: the value of the graphic
// control extension before the image, or nothing when the image has none. Qt's GIF reader reports both a
// missing delay and a delay of 0 or 1 as 100 ms, which is why the delays are read from the file here. Stops
// at the first malformed block; the images before it are listed.
QList<std::optional<int>> gifFrameDelays(const QByteArray& data);

} // namespace quorrel
