// SPDX-License-Identifier: MIT
#include "base/directory_change_watch.h"

#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace quorrel {

namespace {

// Appends (modify), a file created or moved in (a replaced transcript), and the queue overflowing.
constexpr uint32_t watchMask = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR;

} // namespace

DirectoryChangeWatch::DirectoryChangeWatch(Changed changed, QObject* parent)
    : QObject(parent), m_changed(std::move(changed)) {
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &DirectoryChangeWatch::readEvents);
    }
}

DirectoryChangeWatch::~DirectoryChangeWatch() {
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<void> DirectoryChangeWatch::add(const QString& directory) {
    if (m_fd < 0)
        return Error{Error::other, QStringLiteral("no inotify instance for ") + directory};
    const auto it = m_byDirectory.find(directory);
    if (it != m_byDirectory.end() && it->descriptor >= 0) {
        ++it->users;
        return {};
    }
    const int descriptor = ::inotify_add_watch(m_fd, QFile::encodeName(directory).constData(), watchMask);
    if (descriptor < 0)
        return Error::fromErrno(errno, QStringLiteral("cannot watch ") + directory);
    if (it != m_byDirectory.end()) { // the folder went away and is back: watched anew for all its users
        it->descriptor = descriptor;
        ++it->users;
        m_byDescriptor[descriptor].append(directory);
        return {};
    }
    // Two paths of one directory (a symbolic link on the way) share the kernel's watch descriptor; both hear
    // of its changes.
    m_byDirectory.insert(directory, Watch{descriptor, 1});
    m_byDescriptor[descriptor].append(directory);
    return {};
}

void DirectoryChangeWatch::remove(const QString& directory) {
    const auto it = m_byDirectory.find(directory);
    if (it == m_byDirectory.end() || --it->users > 0)
        return;
    const int descriptor = it->descriptor;
    m_byDirectory.erase(it);
    const auto paths = m_byDescriptor.find(descriptor);
    if (paths == m_byDescriptor.end())
        return; // the directory went away, and its watch with it
    paths->removeAll(directory);
    if (paths->isEmpty()) {
        m_byDescriptor.erase(paths);
        ::inotify_rm_watch(m_fd, descriptor);
    }
}

void DirectoryChangeWatch::readEvents() {
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= got;) {
            struct inotify_event event {};
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            at += ssize_t(sizeof event) + ssize_t(event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                QStringList directories; // the callback may change the table
                for (const QStringList& paths : std::as_const(m_byDescriptor))
                    directories += paths;
                for (const QString& path : std::as_const(directories))
                    m_changed(path, QByteArray());
                continue;
            }
            if (event.mask & IN_IGNORED) {
                // The directory is gone; its entries stay counted until their users remove them.
                for (const QString& path : m_byDescriptor.take(event.wd)) {
                    if (auto gone = m_byDirectory.find(path); gone != m_byDirectory.end())
                        gone->descriptor = -1;
                }
                continue;
            }
            const auto paths = m_byDescriptor.constFind(event.wd);
            if (paths == m_byDescriptor.cend() || event.len == 0)
                continue;
            const QStringList directories = *paths; // the callback may remove the watch
            const QByteArray entry(name, qsizetype(::strnlen(name, event.len)));
            for (const QString& path : directories)
                m_changed(path, entry);
        }
    }
}

} // namespace quorrel
