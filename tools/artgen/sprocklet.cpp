// SPDX-License-Identifier: MIT
#include "sprocklet.h"

#include <QStringList>
#include <cmath>

namespace sprocklet {
namespace {

// ink colours eyes, brows and mouths; outline strokes the silhouette, the antenna, the bolt ring
// and the face rim.
const QString ink = QStringLiteral("#263040");
const QString outline = QStringLiteral("#16615c");
const QString face = QStringLiteral("#fff8ec");

// Fixed notation with two decimals, so every coordinate written into the SVG has the same shape,
// for example n(-13) gives "-13.00" and n(49 * cos 45°) gives "34.65".
QString n(double v) {
    return QString::number(v, 'f', 2);
}

// The tooth ring and the round body as one silhouette: first every shape with a wide stroke in the outline
// colour, then the same shapes filled on top, so the outline follows the union and never crosses a tooth
// root.
QString gear(double angle) {
    QString teeth;
    // Eight teeth spaced 45 degrees apart, so turning the ring by 45 degrees brings it back to the
    // same picture; with angle 10 the teeth sit at 10, 55, 100 and so on up to 325.
    const int toothCount = 8;
    for (int i = 0; i < toothCount; ++i) {
        const double a = angle + i * 360.0 / toothCount;
        // Each tooth is a rounded 26-unit square from y -73 to -47, rotated about the origin; its
        // inner part lies under the body circle of radius 57, so only 10 units stick out.
        teeth += QStringLiteral("<rect x=\"-13\" y=\"-73\" width=\"26\" height=\"26\" rx=\"7\" ry=\"7\" "
                                "transform=\"rotate(%1)\"/>")
                     .arg(n(a));
    }
    // The body is shared by both layers so that the stroke and the fill cover exactly the same
    // shapes.
    const QString body = QStringLiteral("<circle cx=\"0\" cy=\"0\" r=\"57\"/>");
    QString out;
    // With a stroke width of 7, half of the stroke (3.5 units) shows outside the union; the fill
    // layer drawn next hides the inner half and every seam where a tooth meets the body.
    out +=
        QStringLiteral("<g fill=\"%1\" stroke=\"%1\" stroke-width=\"7\" stroke-linejoin=\"round\">%2%3</g>")
            .arg(outline, teeth, body);
    // bodyFill, like faceFill, is defined in the defs that svg() writes, so this markup only
    // renders inside such a document.
    out += QStringLiteral("<g fill=\"url(#bodyFill)\" stroke=\"none\">%1%2</g>").arg(teeth, body);
    // A soft rim light on the upper left that stays put while the teeth turn.
    out += QStringLiteral("<path d=\"M -47 -19 A 51 51 0 0 1 -19 -47\" fill=\"none\" stroke=\"#ffffff\" "
                          "stroke-opacity=\"0.45\" stroke-width=\"6\" stroke-linecap=\"round\"/>");
    // Bolt ring between rim and face.
    out += QStringLiteral(
               "<circle cx=\"0\" cy=\"0\" r=\"49\" fill=\"none\" stroke=\"%1\" stroke-opacity=\"0.25\" "
               "stroke-width=\"2\"/>")
               .arg(outline);
    // Four bolts at 45, 135, 225 and 315 degrees on the radius-49 ring; i = 0 places one at
    // (34.65, 34.65). They do not take the gear angle, so they stay still while the teeth turn.
    for (int i = 0; i < 4; ++i) {
        const double a = (45 + i * 90) * M_PI / 180.0;
        out += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"2.6\" fill=\"%3\" fill-opacity=\"0.55\"/>")
                   .arg(n(49 * std::cos(a)), n(49 * std::sin(a)), outline);
    }
    // The face disc, radius 41, is drawn last and covers the centre of the body.
    out += QStringLiteral("<circle cx=\"0\" cy=\"0\" r=\"41\" fill=\"url(#faceFill)\" stroke=\"%1\" "
                          "stroke-width=\"3\"/>")
               .arg(outline);
    return out;
}

// blink runs from 0 (open) to 1 (shut). Above 0.8 the eye is a curve 4.5 units deep, 1 unit wider
// than the ellipse on each side; below that the ellipse's height shrinks in proportion.
QString eye(double x, double y, double rx, double ry, double blink) {
    if (blink > 0.8) {
        // Closed: a gentle downward curve, like a content squint.
        return QStringLiteral(
                   "<path d=\"M %1 %2 Q %3 %4 %5 %2\" fill=\"none\" stroke=\"%6\" stroke-width=\"3.2\" "
                   "stroke-linecap=\"round\"/>")
            .arg(n(x - rx - 1), n(y), n(x), n(y + 4.5), n(x + rx + 1), ink);
    }
    // Keeps a visible sliver near closing: blink 0.8 with ry 6.5 gives 1.3, which is raised to
    // 1.5.
    const double h = std::max(1.5, ry * (1 - blink));
    QString out = QStringLiteral("<ellipse cx=\"%1\" cy=\"%2\" rx=\"%3\" ry=\"%4\" fill=\"%5\"/>")
                      .arg(n(x), n(y), n(rx), n(h), ink);
    // Highlights only on eyes taller than 4: the idle eye at blink 0.5 has h = 9 × 0.5 = 4.5 and
    // keeps them, the working eye at blink 0.5 has h = 3.25 and loses them.
    if (h > 4) {
        out += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"#ffffff\"/>")
                   .arg(n(x + rx * 0.32), n(y - h * 0.42), n(rx * 0.36));
        out += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"#ffffff\" fill-opacity=\"0.7\"/>")
                   .arg(n(x - rx * 0.3), n(y + h * 0.45), n(rx * 0.16));
    }
    return out;
}

QString faceFeatures(const Pose& p) {
    QString out;
    // Cheeks.
    out += QStringLiteral(
        "<ellipse cx=\"-25\" cy=\"11\" rx=\"7.5\" ry=\"4.5\" fill=\"#ff8fa3\" fill-opacity=\"0.6\"/>"
        "<ellipse cx=\"25\" cy=\"11\" rx=\"7.5\" ry=\"4.5\" fill=\"#ff8fa3\" fill-opacity=\"0.6\"/>");
    // Each mood sets its own eye size and height, brows and mouth; the cheeks above are shared by
    // all of them.
    switch (p.mood) {
    case Mood::idle:
        out += eye(-14, -5, 6.5, 9, p.blink) + eye(14, -5, 6.5, 9, p.blink);
        out +=
            QStringLiteral("<path d=\"M -8 13 Q 0 21 8 13\" fill=\"none\" stroke=\"%1\" stroke-width=\"3.2\" "
                           "stroke-linecap=\"round\"/>")
                .arg(ink);
        break;
    case Mood::working:
        // Focused: eyes narrowed under slanted brows, a determined little grin.
        out += eye(-14, -3, 6.5, 6.5, p.blink) + eye(14, -3, 6.5, 6.5, p.blink);
        out += QStringLiteral("<path d=\"M -22 -16 L -8 -13\" stroke=\"%1\" stroke-width=\"3.2\" "
                              "stroke-linecap=\"round\" fill=\"none\"/>"
                              "<path d=\"M 22 -16 L 8 -13\" stroke=\"%1\" stroke-width=\"3.2\" "
                              "stroke-linecap=\"round\" fill=\"none\"/>")
                   .arg(ink);
        // A slightly crooked grin, with a small filled tongue drawn over its right end.
        out += QStringLiteral(
                   "<path d=\"M -9 14 Q 0 19 9 13\" fill=\"none\" stroke=\"%1\" stroke-width=\"3.2\" "
                   "stroke-linecap=\"round\"/>"
                   "<path d=\"M 3 15.5 Q 6 21 9 16\" fill=\"#ff6f86\" stroke=\"%1\" stroke-width=\"1.6\"/>")
                   .arg(ink);
        break;
    case Mood::needsInput:
        // Curious: wide eyes, raised brows, a small round mouth.
        out += eye(-14, -4, 7.5, 10.5, p.blink) + eye(14, -4, 7.5, 10.5, p.blink);
        out += QStringLiteral("<path d=\"M -22 -21 Q -15 -27 -8 -22\" stroke=\"%1\" stroke-width=\"3\" "
                              "stroke-linecap=\"round\" fill=\"none\"/>"
                              "<path d=\"M 8 -22 Q 15 -27 22 -21\" stroke=\"%1\" stroke-width=\"3\" "
                              "stroke-linecap=\"round\" fill=\"none\"/>")
                   .arg(ink);
        // The round mouth is a filled ellipse, not a stroked path like the other mouths.
        out += QStringLiteral("<ellipse cx=\"0\" cy=\"16\" rx=\"4.2\" ry=\"5.2\" fill=\"%1\"/>").arg(ink);
        break;
    }
    return out;
}

QString antenna(const Pose& p) {
    // Amber when idle, green when working, orange when input is needed.
    QString bulb = QStringLiteral("#ffc857");
    if (p.mood == Mood::working)
        bulb = QStringLiteral("#6fe39a");
    else if (p.mood == Mood::needsInput)
        bulb = QStringLiteral("#ff9f1c");
    // Only the tip moves by the full sway; the curve's control point moves by a fifth of it and
    // the root stays at (0, -62), so the stem bends rather than sliding sideways.
    const double tipX = p.antennaSway;
    QString out;
    out +=
        QStringLiteral("<path d=\"M 0 -62 Q %1 -74 %2 -86\" fill=\"none\" stroke=\"%3\" stroke-width=\"5\" "
                       "stroke-linecap=\"round\"/>")
            .arg(n(tipX * 0.2), n(tipX), outline);
    // A large, faint halo of radius 14 under the bulb, a solid bulb of radius 8 on it, and a
    // highlight 2.5 units left of and above the centre.
    out += QStringLiteral("<circle cx=\"%1\" cy=\"-91\" r=\"14\" fill=\"%2\" fill-opacity=\"0.28\"/>")
               .arg(n(tipX), bulb);
    out +=
        QStringLiteral("<circle cx=\"%1\" cy=\"-91\" r=\"8\" fill=\"%2\" stroke=\"%3\" stroke-width=\"3\"/>")
            .arg(n(tipX), bulb, outline);
    out += QStringLiteral("<circle cx=\"%1\" cy=\"-93.5\" r=\"2.4\" fill=\"#ffffff\" fill-opacity=\"0.85\"/>")
               .arg(n(tipX - 2.5));
    return out;
}

// Fixed feet; svg() places them outside the squash group, so they bob with the body but never
// stretch.
QString feet() {
    return QStringLiteral(
               "<ellipse cx=\"-33\" cy=\"66\" rx=\"15\" ry=\"8.5\" fill=\"%1\"/>"
               "<ellipse cx=\"33\" cy=\"66\" rx=\"15\" ry=\"8.5\" fill=\"%1\"/>"
               "<ellipse cx=\"-36\" cy=\"63\" rx=\"6\" ry=\"2.5\" fill=\"#ffffff\" fill-opacity=\"0.25\"/>"
               "<ellipse cx=\"30\" cy=\"63\" rx=\"6\" ry=\"2.5\" fill=\"#ffffff\" fill-opacity=\"0.25\"/>")
        .arg(QStringLiteral("#1d4b57"));
}

// A four-point star: the path passes through the points r above, right of, below and left of (x,
// y), and each quadratic curve takes (x, y) as its control point, which pinches the sides in.
// sparkle(-74, -58, 9) runs through (-74, -67), (-65, -58), (-74, -49) and (-83, -58).
QString sparkle(double x, double y, double r, const QString& colour) {
    return QStringLiteral("<path d=\"M %1 %2 Q %1 %3 %4 %3 Q %1 %3 %1 %5 Q %1 %3 %6 %3 Q %1 %3 %1 %2 Z\" "
                          "fill=\"%7\"/>")
        .arg(n(x), n(y - r), n(y), n(x + r), n(y + r), n(x - r), colour);
}

// Idle returns an empty string. svg() adds these after the squash group closes, so they bob with
// the body but keep their shape.
QString extras(const Pose& p) {
    QString out;
    if (p.mood == Mood::working) {
        // Motion arcs: the sprocket is busy turning.
        out += QStringLiteral(
            "<g fill=\"none\" stroke=\"#2bb3a3\" stroke-width=\"4.5\" stroke-linecap=\"round\" "
            "stroke-opacity=\"0.75\">"
            "<path d=\"M 72 -44 A 84 84 0 0 1 83 -8\"/>"
            "<path d=\"M -72 44 A 84 84 0 0 1 -83 8\"/>"
            "<path d=\"M 78 10 A 84 84 0 0 1 70 34\" stroke-opacity=\"0.4\"/>"
            "<path d=\"M -78 -10 A 84 84 0 0 1 -70 -34\" stroke-opacity=\"0.4\"/>"
            "</g>");
        out +=
            sparkle(-74, -58, 9, QStringLiteral("#ffc857")) + sparkle(86, 40, 7, QStringLiteral("#8f7cf6"));
    } else if (p.mood == Mood::needsInput) {
        // A question bubble up and to the right.
        out += QStringLiteral(
            "<g transform=\"translate(74 -64)\">"
            "<path d=\"M -14 14 L -24 28 L -2 19 Z\" fill=\"#ff9f1c\" stroke=\"#c46a00\" "
            "stroke-width=\"3\" stroke-linejoin=\"round\"/>"
            "<circle cx=\"0\" cy=\"0\" r=\"22\" fill=\"#ff9f1c\" stroke=\"#c46a00\" stroke-width=\"3\"/>"
            "<path d=\"M -15 12 L -20 22 L -6 16 Z\" fill=\"#ff9f1c\"/>"
            "<path d=\"M -7 -6 Q -7 -13 0 -13 Q 8 -13 8 -6 Q 8 -1 1 2 L 1 5\" fill=\"none\" "
            "stroke=\"#ffffff\" stroke-width=\"4.6\" stroke-linecap=\"round\" "
            "stroke-linejoin=\"round\"/>"
            "<circle cx=\"1\" cy=\"12\" r=\"3\" fill=\"#ffffff\"/>"
            "</g>");
    }
    return out;
}

} // namespace

// Builds a whole document, back to front: header and gradients, an optional backdrop, then a group
// that moves the drawing's origin to (cx, cy) and scales it. Inside that come the shadow, then the
// bobbing group with the feet, and then the squashed antenna, gear and face, followed by the
// extras.
QString svg(const Pose& p, QSizeF canvas, double cx, double cy, double scale) {
    QString doc;
    doc += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.2\" baseProfile=\"tiny\" "
                          "width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\">\n"
                          "<title>Sprocklet</title>\n")
               .arg(n(canvas.width()), n(canvas.height()));
    // The gradients use user-space units in the drawing's own coordinates, so bodyFill and
    // faceFill keep their highlight on the upper left whatever the gear angle.
    doc += QStringLiteral(
               "<defs>"
               "<radialGradient id=\"bodyFill\" gradientUnits=\"userSpaceOnUse\" cx=\"-22\" cy=\"-26\" "
               "r=\"96\"><stop offset=\"0\" stop-color=\"#7fe3d2\"/><stop offset=\"0.55\" "
               "stop-color=\"#33b7a6\"/><stop offset=\"1\" stop-color=\"#1f8f83\"/></radialGradient>"
               "<radialGradient id=\"faceFill\" gradientUnits=\"userSpaceOnUse\" cx=\"-10\" cy=\"-14\" "
               "r=\"56\"><stop offset=\"0\" stop-color=\"#ffffff\"/><stop offset=\"1\" "
               "stop-color=\"%1\"/></radialGradient>"
               "<linearGradient id=\"backdrop\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
               "<stop offset=\"0\" stop-color=\"#34446a\"/><stop offset=\"1\" stop-color=\"#1d2740\"/>"
               "</linearGradient>"
               "</defs>\n")
               .arg(QStringLiteral("#fbeedb"));
    if (p.iconBackdrop) {
        // The backdrop is inset by 4% on each side, with corners at 20% of the width; on a 256
        // canvas that is x = y = 10.24, 235.52 wide and rx 51.20.
        doc += QStringLiteral("<rect x=\"%1\" y=\"%1\" width=\"%2\" height=\"%3\" rx=\"%4\" ry=\"%4\" "
                              "fill=\"url(#backdrop)\"/>\n")
                   .arg(n(canvas.width() * 0.04), n(canvas.width() * 0.92), n(canvas.height() * 0.92),
                        n(canvas.width() * 0.2));
    }
    // All parts are drawn around an origin at the body's centre; at scale 1.2 the radius-57 body
    // is 68.4 pixels across.
    doc += QStringLiteral("<g transform=\"translate(%1 %2) scale(%3)\">\n").arg(n(cx), n(cy), n(scale));
    if (p.shadow) {
        // The shadow sits outside the bob group and stays on the ground; it shrinks and fades only
        // while the body is raised (negative bob). With bob -5, k = 0.85, which gives rx 40.80, ry
        // 5.95 and opacity 0.17.
        const double lift = std::max(0.0, -p.bob);
        const double k = 1.0 - lift * 0.03;
        doc += QStringLiteral("<ellipse cx=\"0\" cy=\"73\" rx=\"%1\" ry=\"%2\" fill=\"#1b2a33\" "
                              "fill-opacity=\"%3\"/>\n")
                   .arg(n(48 * k), n(7 * k), n(0.2 * k));
    }
    // Squash 1 makes the body 2% taller and 1.5% narrower, and -1 does the opposite.
    const double sy = 1.0 + 0.02 * p.squash;
    const double sx = 1.0 - 0.015 * p.squash;
    doc += QStringLiteral("<g transform=\"translate(0 %1)\">\n").arg(n(p.bob));
    doc += feet();
    // The scale is centred on y = 58, near the base of the body, so the bottom stays on the feet
    // while the top stretches.
    doc +=
        QStringLiteral("<g transform=\"translate(0 58) scale(%1 %2) translate(0 -58)\">\n").arg(n(sx), n(sy));
    doc += antenna(p);
    doc += gear(p.gearAngle);
    doc += faceFeatures(p);
    doc += QStringLiteral("</g>\n");
    doc += extras(p);
    // Closes the bob group and the positioning group, then the document.
    doc += QStringLiteral("</g>\n</g>\n</svg>\n");
    return doc;
}

} // namespace sprocklet
