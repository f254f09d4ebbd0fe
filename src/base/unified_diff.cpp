// SPDX-License-Identifier: MIT
#include "base/unified_diff.h"

#include <algorithm>
#include <vector>

namespace quorrel {

namespace {

// The comparison table grows with the product of the line counts; past this it would cost more memory and
// time than a card is worth.
constexpr qsizetype maxComparedCells = 4'000'000;

struct Line {
    char mark; // ' ', '-' or '+'
    QString text;
    qsizetype oldNumber; // 1-based; the next old line for an added one
    qsizetype newNumber; // 1-based; the next new line for a removed one
};

QStringList splitLines(const QString& text) {
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    return lines;
}

// Longest common subsequence of the lines between the common head and tail, walked back into marked lines.
std::vector<Line> markedLines(const QStringList& a, const QStringList& b) {
    qsizetype head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    qsizetype tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    const qsizetype n = a.size() - head - tail;
    const qsizetype m = b.size() - head - tail;

    std::vector<Line> lines;
    lines.reserve(size_t(a.size() + b.size()));
    qsizetype oldLine = 1;
    qsizetype newLine = 1;
    const auto keep = [&](const QString& text) { lines.push_back({' ', text, oldLine++, newLine++}); };
    const auto remove = [&](const QString& text) { lines.push_back({'-', text, oldLine++, newLine}); };
    const auto add = [&](const QString& text) { lines.push_back({'+', text, oldLine, newLine++}); };

    for (qsizetype i = 0; i < head; ++i)
        keep(a[i]);
    if ((n + 1) * (m + 1) > maxComparedCells) {
        for (qsizetype i = 0; i < n; ++i)
            remove(a[head + i]);
        for (qsizetype j = 0; j < m; ++j)
            add(b[head + j]);
    } else {
        // common[i][j]: length of the longest common subsequence of a[i..n) and b[j..m) (middle part).
        std::vector<int> common(size_t((n + 1) * (m + 1)), 0);
        const auto at = [&](qsizetype i, qsizetype j) -> int& { return common[size_t(i * (m + 1) + j)]; };
        for (qsizetype i = n - 1; i >= 0; --i) {
            for (qsizetype j = m - 1; j >= 0; --j)
                at(i, j) =
                    a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
        qsizetype i = 0;
        qsizetype j = 0;
        while (i < n || j < m) {
            if (i < n && j < m && a[head + i] == b[head + j]) {
                keep(a[head + i++]);
                ++j;
            } else if (j == m || (i < n && at(i + 1, j) >= at(i, j + 1))) {
                remove(a[head + i++]); // removals before additions in a changed stretch, as diff prints them
            } else {
                add(b[head + j++]);
            }
        }
    }
    for (qsizetype k = a.size() - tail; k < a.size(); ++k)
        keep(a[k]);
    return lines;
}

QString range(qsizetype start, qsizetype count) {
    // An empty range names the line before it, as diff does.
    if (count == 0)
        return QString::number(start - 1) + QStringLiteral(",0");
    if (count == 1)
        return QString::number(start);
    return QString::number(start) + QLatin1Char(',') + QString::number(count);
}

} // namespace

QStringList unifiedDiff(const QString& before, const QString& after, int context) {
    if (before == after)
        return {};
    const std::vector<Line> lines = markedLines(splitLines(before), splitLines(after));
    const qsizetype total = qsizetype(lines.size());
    const qsizetype around = std::max(0, context);

    QStringList out;
    qsizetype index = 0;
    while (index < total) {
        while (index < total && lines[size_t(index)].mark == ' ')
            ++index;
        if (index == total)
            break;
        // A hunk runs from `around` kept lines before its first change to `around` kept lines after its last
        // one, and takes in the next change when fewer than 2 * `around` kept lines separate them.
        const qsizetype start = std::max<qsizetype>(0, index - around);
        qsizetype end = index;
        for (;;) {
            while (end < total && lines[size_t(end)].mark != ' ')
                ++end;
            qsizetype kept = end;
            while (kept < total && lines[size_t(kept)].mark == ' ')
                ++kept;
            if (kept < total && kept - end <= 2 * around) {
                end = kept;
                continue;
            }
            end = std::min(total, end + around);
            break;
        }
        qsizetype oldCount = 0;
        qsizetype newCount = 0;
        for (qsizetype k = start; k < end; ++k) {
            if (lines[size_t(k)].mark != '+')
                ++oldCount;
            if (lines[size_t(k)].mark != '-')
                ++newCount;
        }
        const Line& first = lines[size_t(start)];
        out.append(QStringLiteral("@@ -") + range(first.oldNumber, oldCount) + QStringLiteral(" +") +
                   range(first.newNumber, newCount) + QStringLiteral(" @@"));
        for (qsizetype k = start; k < end; ++k)
            out.append(QChar::fromLatin1(lines[size_t(k)].mark) + lines[size_t(k)].text);
        index = end;
    }
    return out;
}

} // namespace quorrel
