// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <optional>

namespace quorrel::test {

// One frame of a test GIF: a single colour, with or without a graphic control extension carrying its delay in
// hundredths of a second.
struct GifFrame {
    QColor colour;
    std::optional<int> delayCentiseconds;
};

// A small animated GIF made of solid frames. The image data uses 3-bit codes with a clear code after every
// two pixels, which keeps the code width fixed (no compression, but every decoder reads it).
inline QByteArray makeGif(const QList<GifFrame>& frames, int width = 4, int height = 4) {
    QByteArray out("GIF89a");
    auto u16 = [&out](int v) {
        out.append(char(v & 0xff));
        out.append(char((v >> 8) & 0xff));
    };
    u16(width);
    u16(height);
    out.append(char(0x00)); // no global colour table
    out.append(char(0));
    out.append(char(0));
    // Loop forever.
    out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (const GifFrame& frame : frames) {
        if (frame.delayCentiseconds) {
            out.append("\x21\xf9\x04\x00", 4);
            u16(*frame.delayCentiseconds);
            out.append(char(0));
            out.append(char(0));
        }
        out.append(char(0x2c));
        u16(0);
        u16(0);
        u16(width);
        u16(height);
        out.append(char(0x80)); // local colour table of 2 entries
        out.append(char(frame.colour.red()));
        out.append(char(frame.colour.green()));
        out.append(char(frame.colour.blue()));
        out.append(char(0));
        out.append(char(0));
        out.append(char(0));
        out.append(char(2)); // LZW minimum code size
        QByteArray data;
        quint32 acc = 0;
        int bits = 0;
        auto put = [&](int code) {
            acc |= quint32(code) << bits;
            bits += 3;
            while (bits >= 8) {
                data.append(char(acc & 0xff));
                acc >>= 8;
                bits -= 8;
            }
        };
        const int clear = 4;
        const int end = 5;
        for (int i = 0; i < width * height; ++i) {
            if (i % 2 == 0)
                put(clear);
            put(0);
        }
        put(end);
        if (bits > 0)
            data.append(char(acc & 0xff));
        for (qsizetype i = 0; i < data.size(); i += 255) {
            const QByteArray block = data.mid(i, 255);
            out.append(char(block.size()));
            out.append(block);
        }
        out.append(char(0));
    }
    out.append(char(0x3b));
    return out;
}

} // namespace quorrel::test
