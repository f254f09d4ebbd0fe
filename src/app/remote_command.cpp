// SPDX-License-Identifier: MIT
#include "app/remote_command.h"

#include "app/remote_host_enrollment.h"
#include "app/remote_host_links.h"
#include "app/remote_host_status.h"
#include "app/remote_host_tokens.h"
#include "base/one_shot_timers.h"
#include "base/visible_text.h"
#include "hooks/support_paths.h"
#include "remote/remote_host_setup.h"
#include "remote/remote_hosts_file.h"
#include "remote/ssh_command.h"

#include <QEventLoop>
#include <QTextStream>
#include <algorithm>
#include <cstdio>

namespace quorrel {

namespace {

// Also printed to standard error, with status 2, for any arguments run() does not understand.
const QString usage = QStringLiteral("usage: quorrel remote add NAME | list | remove NAME");

class RemoteCommand {
public:
    // m_stdout and m_stderr are declared before m_out and m_err, so they already exist when the
    // references bind to them. m_options keeps a reference, so `options` must outlive the object,
    // which runRemoteCommand ensures.
    explicit RemoteCommand(const RemoteCommandOptions& options)
        : m_stdout(stdout), m_stderr(stderr), m_out(options.out ? *options.out : m_stdout),
          m_err(options.err ? *options.err : m_stderr),
          m_support(SupportPaths::in(options.supportFolder).folder),
          m_runtime(options.runtimeFolder.isEmpty() ? RemoteHostLinks::defaultRuntimeFolder()
                                                    : options.runtimeFolder),
          m_options(options) {}

    // Flushing here makes buffered output reach the streams before runRemoteCommand returns its
    // status.
    ~RemoteCommand() {
        m_out.flush();
        m_err.flush();
    }

    // Statuses: 0 for help, 2 for anything else not understood, including no arguments, "list x"
    // or "add" without a name. add and remove take exactly one name.
    int run(const QStringList& args) {
        const QString action = args.value(0);
        if (action == QLatin1String("help") || action == QLatin1String("--help") ||
            action == QLatin1String("-h")) {
            m_out << usage << Qt::endl;
            return 0;
        }
        if (action == QLatin1String("list") && args.size() == 1)
            return list();
        if ((action == QLatin1String("add") || action == QLatin1String("remove")) && args.size() == 2) {
            const QString& name = args[1];
            // The name is checked before either action touches the hosts file, the tokens or ssh.
            if (const Result<void> checked = checkHostName(name); !checked)
                return misused(checked.error().description);
            return action == QLatin1String("add") ? add(name) : remove(name);
        }
        return misused(usage);
    }

private:
    int fail(const QString& message) {
        m_err << message << Qt::endl;
        return 1;
    }

    int misused(const QString& message) {
        m_err << message << Qt::endl;
        return 2;
    }

    // Runs one set-up step to its end: the command has nothing else to do meanwhile.
    RemoteSetupResult setUp(const std::function<void(RemoteHostSetup&, RemoteHostSetup::Done)>& step) {
        // Each step gets a fresh setup. The nested event loop blocks the command until the step's
        // Done callback stores the result and quits the loop.
        RemoteHostSetup setup(SshCommand(m_options.ssh), qtTimers());
        if (!m_options.builtSender.isEmpty())
            setup.setBuiltSender(m_options.builtSender);
        setup.setTimeout(m_options.setupTimeout);
        RemoteSetupResult result;
        QEventLoop loop;
        step(setup, [&](const RemoteSetupResult& done) {
            result = done;
            loop.quit();
        });
        loop.exec();
        return result;
    }

    void printLines(const RemoteSetupResult& result, QTextStream& to) {
        for (const QString& line : result.lines())
            to << "  " << shown(line) << Qt::endl;
    }

    // The host and its token are written first (addRemoteHost), and then the token is read back
    // for the install. If either of these fails, the host is removed again, which also revokes its
    // token. When the token cannot be loaded, no ssh runs at all and the message carries the
    // token's error.
    int add(const QString& name) {
        if (const Result<void> added = addRemoteHost(m_support, name); !added)
            return fail(QStringLiteral("cannot add %1: %2").arg(name, added.error().description));
        const Result<QString> token = RemoteHostTokens(m_support).load(name);
        const RemoteSetupResult installed =
            token ? setUp([&](RemoteHostSetup& setup, RemoteHostSetup::Done done) {
                setup.install(name, token.value(), std::move(done));
            })
                  : RemoteSetupResult{};
        if (!token || !installed.succeeded()) {
            if (token)
                printLines(installed, m_err);
            (void)removeRemoteHost(m_support, name);
            return fail(QStringLiteral("cannot add %1: %2")
                            .arg(name, token ? QStringLiteral("the host could not be set up (see above); it "
                                                              "was not added")
                                             : token.error().description));
        }
        m_out << name << ": added to " << RemoteHostsFile::pathIn(m_support)
              << ", with a new token of its own" << Qt::endl;
        printLines(installed, m_out);
        // Whether Quorrel runs is judged only by whether its status file can be read.
        m_out << (isRunning() ? QStringLiteral("The running Quorrel links to it now (quorrel remote list).")
                              : QStringLiteral("Quorrel links to it once it runs."))
              << Qt::endl;
        return 0;
    }

    // Hooks are uninstalled only for a listed host. An unlisted name skips ssh and fails with
    // status 1 in removeRemoteHost. A failed uninstall is reported but does not stop the removal.
    int remove(const QString& name) {
        if (const Result<QStringList> hosts = RemoteHostsFile(RemoteHostsFile::pathIn(m_support)).list();
            hosts && hosts.value().contains(name)) {
            const RemoteSetupResult uninstalled =
                setUp([&](RemoteHostSetup& setup, RemoteHostSetup::Done done) {
                    setup.uninstall(name, std::move(done));
                });
            printLines(uninstalled, uninstalled.succeeded() ? m_out : m_err);
            if (!uninstalled.succeeded())
                m_err << name
                      << ": its hooks could not all be removed; the host is removed all the same (its token "
                      << "is revoked, so what is left there posts nothing)" << Qt::endl;
        }
        if (const Result<void> removed = removeRemoteHost(m_support, name); !removed)
            return fail(QStringLiteral("cannot remove %1: %2").arg(name, removed.error().description));
        m_out << name << ": removed from " << RemoteHostsFile::pathIn(m_support) << ", its token revoked"
              << Qt::endl;
        if (isRunning())
            m_out << "The running Quorrel ends its link now." << Qt::endl;
        return 0;
    }

    // With no readable status file, only the names are printed, followed by a note. A host in the
    // file but missing from the status counts as not taken up yet.
    int list() {
        const Result<QStringList> hosts = RemoteHostsFile(RemoteHostsFile::pathIn(m_support)).list();
        if (!hosts)
            return fail(hosts.error().description);
        const std::optional<QList<RemoteHostStatus>> running = runningStatus();
        if (hosts.value().isEmpty())
            m_out << "No remote hosts (quorrel remote add NAME)." << Qt::endl;
        for (const QString& name : hosts.value()) {
            if (!running) {
                m_out << name << Qt::endl;
                continue;
            }
            // Each line names its host.
            const auto status = std::find_if(running->cbegin(), running->cend(),
                                             [&name](const RemoteHostStatus& s) { return s.name == name; });
            if (status == running->cend())
                m_out << name << ": not taken up yet" << Qt::endl;
            else
                m_out << shown(status->line) << Qt::endl;
        }
        if (!running)
            m_out << "Quorrel is not running: no host is linked." << Qt::endl;
        return 0;
    }

    // ssh's messages come from the host: nothing in them may act on the terminal.
    static QString shown(const QString& line) { return VisibleText()(line, VisibleText::Lines::escape); }

    // There is no status without a runtime folder. RemoteHostLinks writes the status file on start
    // and removes it on stop, so a readable file stands for a running Quorrel.
    std::optional<QList<RemoteHostStatus>> runningStatus() const {
        if (m_runtime.isEmpty())
            return std::nullopt;
        return RemoteStatusFile(RemoteStatusFile::pathIn(m_runtime)).read();
    }
    // The status file is read again on every call.
    bool isRunning() const { return runningStatus().has_value(); }

    QTextStream m_stdout;
    QTextStream m_stderr;
    QTextStream& m_out;
    QTextStream& m_err;
    QString m_support;
    QString m_runtime;
    const RemoteCommandOptions& m_options;
};

} // namespace

int runRemoteCommand(const QStringList& args) {
    return runRemoteCommand(args, RemoteCommandOptions{});
}

int runRemoteCommand(const QStringList& args, const RemoteCommandOptions& options) {
    return RemoteCommand(options).run(args);
}

} // namespace quorrel
