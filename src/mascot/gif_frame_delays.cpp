// SPDX-License-Identifier: MIT
#include "mascot/gif_frame_delays.h"

namespace quorrel {
namespace {

// A read position over `data`. byte(), peek() and skip() do not check bounds themselves, so each
// caller checks has() first.
class Cursor {
public:
    explicit Cursor(const QByteArray& data) : m_data(data) {}
    bool has(qsizetype n) const { return m_pos + n <= m_data.size(); }
    quint8 byte() { return quint8(m_data.at(m_pos++)); }
    quint8 peek(qsizetype offset) const { return quint8(m_data.at(m_pos + offset)); }
    void skip(qsizetype n) { m_pos += n; }
    // Skips a chain of data sub-blocks up to and including its terminator.
    bool skipSubBlocks() {
        // Each sub-block starts with its length byte. A zero length ends the chain (true); running
        // out of data first gives false.
        while (has(1)) {
            const quint8 size = byte();
            if (size == 0)
                return true;
            if (!has(size))
                return false;
            skip(size);
        }
        return false;
    }

private:
    const QByteArray& m_data;
    qsizetype m_pos = 0;
};

qsizetype colourTableBytes(quint8 packed) {
    // Bit 0x80 says a table follows; the low three bits N give 2^(N+1) entries of 3 bytes each. So
    // 0x87 gives 3 * 256 = 768 bytes, and 0x07 gives 0.
    return (packed & 0x80) ? 3 * (qsizetype(1) << ((packed & 0x07) + 1)) : 0;
}

} // namespace

QList<std::optional<int>> gifFrameDelays(const QByteArray& data) {
    QList<std::optional<int>> delays;
    Cursor in(data);
    if (!in.has(13) || !data.startsWith("GIF"))
        return delays;
    // Skips the 6-byte signature and version and the 4-byte screen width and height to reach the
    // packed field, then the background index and aspect byte. That is the 13 bytes checked above.
    in.skip(10);
    const quint8 screenPacked = in.byte();
    in.skip(2);
    const qsizetype globalTable = colourTableBytes(screenPacked);
    if (!in.has(globalTable))
        return delays;
    in.skip(globalTable);

    // Holds the delay of the latest graphic control extension until the next image descriptor
    // takes it.
    std::optional<int> pending;
    while (in.has(1)) {
        const quint8 introducer = in.byte();
        if (introducer == 0x3b)
            break;
        if (introducer == 0x21) {
            if (!in.has(1))
                break;
            const quint8 label = in.byte();
            // A graphic control extension whose block size is at least 4. The delay is
            // little-endian: low 0x0a and high 0x00 give 10, which is 0.1 s. skip(size - 3) passes
            // the rest of the block, so skipSubBlocks then meets the terminator.
            if (label == 0xf9 && in.has(6) && in.peek(0) >= 4) {
                const qsizetype size = in.byte();
                in.byte(); // disposal and flags
                const int low = in.byte();
                const int high = in.byte();
                pending = low | (high << 8);
                in.skip(size - 3);
            }
            if (!in.skipSubBlocks())
                break;
        } else if (introducer == 0x2c) {
            // The image descriptor: 8 bytes of position and size, then the packed byte read below.
            if (!in.has(9))
                break;
            in.skip(8);
            const qsizetype localTable = colourTableBytes(in.byte());
            if (!in.has(localTable + 1))
                break;
            in.skip(localTable + 1); // table and LZW minimum code size
            if (!in.skipSubBlocks())
                break;
            // Each image takes the pending delay, or nothing. The reset keeps a later image
            // without its own extension from inheriting this one's delay.
            delays.append(pending);
            pending.reset();
        } else {
            break;
        }
    }
    return delays;
}

} // namespace quorrel
