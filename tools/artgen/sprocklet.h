// SPDX-License-Identifier: MIT
#pragma once

#include <QSizeF>
#include <QString>

// Sprocklet, Quorrel's mascot: a little sprocket with a face and an antenna. Everything Quorrel ships of it
// (the idle loop, the three stills, the application icon) is drawn from this one description, so the artwork
// can be changed in one place and regenerated.
namespace sprocklet {

enum class Mood { idle, working, needsInput };

struct Pose {
    Mood mood = Mood::idle;
    double bob = 0;         // vertical offset of the body, up is negative
    double blink = 0;       // 0 eyes open .. 1 eyes closed
    double gearAngle = 0;   // rotation of the tooth ring in degrees
    double antennaSway = 0; // horizontal offset of the antenna tip
    double squash = 0;      // -1 .. 1, stretches the body a little when it rises
    bool shadow = true;     // draw the soft shadow on the ground
    bool iconBackdrop = false;
};

// A complete SVG document of `canvas` size with Sprocklet's body centre at (centreX, centreY) drawn at
// `scale`.
QString svg(const Pose& pose, QSizeF canvas, double centreX, double centreY, double scale);

} // namespace sprocklet
