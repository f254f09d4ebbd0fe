// SPDX-License-Identifier: MIT
#include "hooks/hook_sender_copy.h"

#include "hooks/hook_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quorrel {

QString HookSenderCopy::fileName() {
    return QStringLiteral("quorrel-hook-sender");
}

// A sender beside the running program wins over an installed one, so a build folder uses its own
// freshly built sender.
QString HookSenderCopy::besideProgram() {
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QString beside = programFolder + QLatin1Char('/') + fileName();
    if (QFileInfo::exists(beside))
        return beside;
    // QUORREL_HOOK_SENDER_INSTALLED is a string literal glued onto "/" and taken relative to the
    // program folder; cleanPath folds the resulting ".." steps.
    const QString installed =
        QDir::cleanPath(programFolder + QStringLiteral("/" QUORREL_HOOK_SENDER_INSTALLED));
    // When neither file exists, install later reads the missing beside path, gets ENOENT and
    // removes any old copy.
    return QFileInfo::exists(installed) ? installed : beside;
}

HookSenderCopy::HookSenderCopy(QString builtPath, QString copyPath)
    : m_builtPath(std::move(builtPath)), m_copyPath(std::move(copyPath)) {}

Result<void> HookSenderCopy::install() const {
    const auto built = HookFiles::read(m_builtPath);
    if (!built) {
        // No built program: an earlier copy is removed so the scripts fall back to curl.
        if (built.error().code == ENOENT)
            return remove();
        return built.error();
    }
    // The copy is always 0700, whatever mode the built file has.
    return HookFiles::replaceWithMode(m_copyPath, built.value(), 0700);
}

bool HookSenderCopy::hasBuiltProgram() const {
    struct stat info {};
    return ::stat(QFile::encodeName(m_builtPath).constData(), &info) == 0;
}

bool HookSenderCopy::isCurrent() const {
    const auto built = HookFiles::read(m_builtPath);
    struct stat info {};
    // lstat, not stat: a symbolic link at the copy path fails S_ISREG below and counts as not
    // current.
    const bool copyExists = ::lstat(QFile::encodeName(m_copyPath).constData(), &info) == 0;
    if (!built)
        return built.error().code == ENOENT && !copyExists;
    // Masking with 07777 also catches setuid, setgid and sticky bits, so only exactly 0700 passes.
    if (!copyExists || !S_ISREG(info.st_mode) || (info.st_mode & 07777) != 0700)
        return false;
    const auto copy = HookFiles::read(m_copyPath);
    return copy && copy.value() == built.value();
}

Result<void> HookSenderCopy::remove() const {
    // unlink removes a link itself, not its target; ENOENT counts as done.
    if (::unlink(QFile::encodeName(m_copyPath).constData()) != 0 && errno != ENOENT)
        return Error::fromErrno(errno, QStringLiteral("cannot remove %1").arg(m_copyPath));
    return {};
}

} // namespace quorrel
