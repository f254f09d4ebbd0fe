// SPDX-License-Identifier: MIT
#include "desktop_module_loader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>

namespace quorrel {

// Tries each candidate in order and returns the first entry point found. A module that yields one
// stays loaded, so the pointer stays valid. When nothing is found it returns null, with the reason
// in *error if error is given.
QuorrelRunDesktopApp loadDesktopModule(QString* error) {
    // No QCoreApplication exists yet to say where the program is.
    const QString programFolder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    // The module beside the program comes first, then the installed path relative to the program,
    // normalised by cleanPath.
    const QStringList candidates{
        programFolder + QStringLiteral("/" QUORREL_DESKTOP_MODULE_NAME),
        QDir::cleanPath(programFolder + QStringLiteral("/" QUORREL_DESKTOP_MODULE_INSTALLED)),
    };
    QStringList problems;
    for (const QString& candidate : candidates) {
        if (!QFileInfo::exists(candidate))
            continue;
        // RTLD_NOW resolves every symbol at load, so a missing dependency appears here as a
        // dlerror() message. RTLD_LOCAL keeps the module's symbols out of the global namespace.
        void* module = ::dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            problems.append(QString::fromLocal8Bit(::dlerror()));
            continue;
        }
        if (void* entry = ::dlsym(module, quorrelRunDesktopAppSymbol))
            return reinterpret_cast<QuorrelRunDesktopApp>(entry);
        problems.append(candidate + QStringLiteral(": no ") + QLatin1String(quorrelRunDesktopAppSymbol));
        ::dlclose(module);
    }
    // When no candidate file existed, the error names the module and both paths; otherwise it
    // joins each failure with "; ".
    if (error)
        *error = problems.isEmpty() ? QStringLiteral("%1 not found in %2")
                                          .arg(QStringLiteral(QUORREL_DESKTOP_MODULE_NAME),
                                               candidates.join(QStringLiteral(" or ")))
                                    : problems.join(QStringLiteral("; "));
    return nullptr;
}

} // namespace quorrel
