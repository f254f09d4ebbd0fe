// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QSocketNotifier;

namespace quorrel {

// Tells which files of watched directories changed, through one inotify instance and one watch per
// directory however many files there are followed in it: a thousand followed transcripts in a handful of
// project folders cost a handful of watches, and nothing runs while no file changes. Directories are
// counted: each add() needs its remove(). Lives on one thread; the callback runs there.
class DirectoryChangeWatch : public QObject {
    Q_OBJECT
public:
    // `name` is the changed entry's file name inside `directory`; empty when the kernel dropped events
    // (queue overflow) and anything in any directory may have changed.
    using Changed = std::function<void(const QString& directory, const QByteArray& name)>;

    explicit DirectoryChangeWatch(Changed changed, QObject* parent = nullptr);
    ~DirectoryChangeWatch() override;

    Result<void> add(const QString& directory);
    void remove(const QString& directory);

    qsizetype watchCount() const { return m_byDirectory.size(); }

private:
    void readEvents();

    struct Watch {
        int descriptor = -1;
        int users = 0;
    };

    Changed m_changed;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QHash<QString, Watch> m_byDirectory;
    QHash<int, QStringList> m_byDescriptor;
};

} // namespace quorrel
