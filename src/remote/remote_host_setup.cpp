// SPDX-License-Identifier: MIT
#include "remote/remote_host_setup.h"

#include "agents/agent_integrations.h"
#include "hooks/hook_script.h"
#include "hooks/hook_sender_copy.h"
#include "hooks/support_paths.h"
#include "remote/remote_file.h"

#include <QFile>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace quorrel {

namespace {

// Every line the scripts here mean to be parsed starts with this prefix; valueOf ignores all other
// lines, such as output from login files.
const QByteArray setupPrefix = "quorrel-setup:";

QByteArray quoted(const QString& path) {
    return HookScript::shellQuote(path).toUtf8();
}

// The opening of our own scripts: errors as one marked line.
QByteArray scriptStart() {
    return QByteArrayLiteral("set -u\n"
                             "fail() { printf 'quorrel-setup:error=%s\\n' \"$1\"; exit 1; }\n");
}

// What preparing prints besides RemotePreparation: the system, and the checksum of the sender copy there.
// Runs after the preparation script, in the same shell: `folder` is the private folder it made.
QByteArray preparationAddition() {
    // Each value goes on its own prefixed line, and tr squeezes cksum's blanks to match
    // posixChecksum. The sender line appears only when a regular file, not a link, sits at the
    // copy's place, so an empty value means there is no copy to reuse.
    return QByteArrayLiteral(R"script(
printf 'quorrel-setup:system=%s\n' "$(uname -s)"
printf 'quorrel-setup:uid=%s\n' "$(id -u)"
quorrel_sender="$folder/Hooks/quorrel-hook-sender"
if [ -f "$quorrel_sender" ] && [ ! -L "$quorrel_sender" ]; then
  printf 'quorrel-setup:sender=%s\n' "$(cksum < "$quorrel_sender" | tr -s ' \t' '  ')"
fi
)script");
}

// Gives the value from the first line carrying the key, after "quorrel-setup:<key>=", trimmed.
// Example: "quorrel-setup:uid=1000\r" gives "1000". It is empty when no line carries the key.
QString valueOf(const QByteArray& output, const QByteArray& key) {
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith(QByteArray(setupPrefix + key + '=')))
            return QString::fromUtf8(line.mid(setupPrefix.size() + key.size() + 1)).trimmed();
    }
    return {};
}

// Same rule as RemoteFile's failure text: ssh's own line when ssh failed; otherwise the script's
// error line, or its exit code, after the host and the action.
QString markedError(const RemoteShell::Outcome& outcome, const QString& host, const QString& what) {
    if (outcome.status.failure != SshFailure::none)
        return outcome.status.line;
    const QString said = valueOf(outcome.output, "error");
    return QStringLiteral("%1: %2: %3")
        .arg(host, what,
             said.isEmpty() ? QStringLiteral("the remote script failed (exit code %1)").arg(outcome.exitCode)
                            : said);
}

// A file of ours written whole: `bytes` with `mode`, atomically, and only when what is there differs.
struct PrivateFile {
    QString path;
    QByteArray bytes;
    QByteArray mode; // octal, as chmod takes it
};

// Content that is unchanged (same cksum line, a regular file and not a link) only gets its mode
// set again. Otherwise a temporary file beside the target is created empty and chmod'ed before any
// byte goes in, then filled, synced and renamed over the path. The path thus holds either the old
// file or the whole new one, and a link there is replaced rather than followed.
QByteArray putCommands(const PrivateFile& file) {
    return QByteArrayLiteral("path=") + quoted(file.path) + QByteArrayLiteral("\nwant='") +
           posixChecksum(file.bytes) + QByteArrayLiteral("'\n") + QByteArrayLiteral(R"script(
if [ -f "$path" ] && [ ! -L "$path" ] && [ "$(cksum < "$path" | tr -s ' \t' '  ')" = "$want" ]; then
  chmod )script") +
           file.mode + QByteArrayLiteral(R"script( -- "$path" || fail "cannot set the permissions of $path"
else
  tmp="${path%/*}/.${path##*/}.quorrel-tmp-$$"
  rm -f -- "$tmp"
  : > "$tmp" || fail "cannot create $tmp"
  chmod )script") +
           file.mode +
           QByteArrayLiteral(
               R"script( -- "$tmp" || { rm -f -- "$tmp"; fail "cannot set the permissions of $tmp"; }
)script") + appendToTmpCommands(file.bytes) +
           QByteArrayLiteral(R"script(  sync -- "$tmp" 2>/dev/null || sync
  mv -f -- "$tmp" "$path" || { rm -f -- "$tmp"; fail "cannot rename $tmp to $path"; }
  printf 'quorrel-setup:written=%s\n' "$path"
fi
)script");
}

// Makes `path` a folder only its owner may use (it holds what runs for every agent event).
QByteArray privateFolderCommands(const QString& path) {
    // The shell reads `a && b || c` left to right, so a failure of either mkdir or chmod reaches
    // fail. chmod also runs on a folder that already existed.
    return QByteArrayLiteral("mkdir -p -- ") + quoted(path) + QByteArrayLiteral(" && chmod 700 -- ") +
           quoted(path) + QByteArrayLiteral(" || fail ") + quoted(QStringLiteral("cannot create ") + path) +
           '\n';
}

// Makes `path` a folder with the account's usual mode when it is missing (the agent's own folder).
QByteArray folderCommands(const QString& path) {
    return QByteArrayLiteral("mkdir -p -- ") + quoted(path) + QByteArrayLiteral(" || fail ") +
           quoted(QStringLiteral("cannot create ") + path) + '\n';
}

// rm -f succeeds on a missing file, so only a file that is present and cannot be removed fails the
// script.
QByteArray removeCommands(const QString& path) {
    return QByteArrayLiteral("rm -f -- ") + quoted(path) + QByteArrayLiteral(" || fail ") +
           quoted(QStringLiteral("cannot remove ") + path) + '\n';
}

// Gives a script that names the sender as its interpreter ("#!SENDER --script") the first line "#!/bin/sh",
// as HookScript::detachFromSender does here.
QByteArray detachCommands(const QString& path) {
    // Only a regular file whose first line starts with #! and ends with " --script" is rewritten;
    // anything else, a missing file included, is left alone. The new text goes through a temporary
    // file, mode 700, and a rename.
    return QByteArrayLiteral("path=") + quoted(path) + QByteArrayLiteral(R"script(
if [ -f "$path" ] && [ ! -L "$path" ]; then
  case $(head -n 1 -- "$path") in
  '#!'*' --script')
    tmp="${path%/*}/.${path##*/}.quorrel-tmp-$$"
    rm -f -- "$tmp"
    { printf '#!/bin/sh\n' && tail -n +2 -- "$path"; } > "$tmp" && chmod 700 -- "$tmp" &&
      mv -f -- "$tmp" "$path" || { rm -f -- "$tmp"; fail "cannot rewrite $path"; }
    ;;
  esac
fi
)script");
}

// Copies the file at `path` to `backupPath` when no backup is there yet and the file still holds `expected`
// (what was read and is about to be replaced), keeping its mode; the copy is renamed into place whole.
QByteArray backupScript(const QString& path, const QString& backupPath, const QByteArray& expected) {
    // A backup that is already there, even a dangling link, is kept: the script exits 0 with
    // backup=kept, which commitNext takes as done. The checksum is taken of the copy, not of the
    // file, so a backup that is made holds exactly what was read. A mismatch exits 3 with the same
    // changed line RemoteFile::write prints.
    return scriptStart() + QByteArrayLiteral("umask 077\npath=") + quoted(path) +
           QByteArrayLiteral("\nbackup=") + quoted(backupPath) + QByteArrayLiteral("\nexpected='") +
           expected + QByteArrayLiteral(R"script('
if [ -e "$backup" ] || [ -L "$backup" ]; then printf 'quorrel-setup:backup=kept\n'; exit 0; fi
tmp="${backup%/*}/.${backup##*/}.quorrel-tmp-$$"
rm -f -- "$tmp"
cp -p -- "$path" "$tmp" 2>/dev/null || { rm -f -- "$tmp"; fail "cannot copy $path to $tmp"; }
now=$(cksum < "$tmp" | tr -s ' \t' '  ')
if [ "$now" != "$expected" ]; then
  rm -f -- "$tmp"
  printf 'quorrel-file:changed\n'
  exit 3
fi
sync -- "$tmp" 2>/dev/null || sync
mv -f -- "$tmp" "$backup" || { rm -f -- "$tmp"; fail "cannot rename $tmp to $backup"; }
printf 'quorrel-setup:backup=made\n'
)script");
}

// Maps two names some systems report to the names programArchitecture gives; any other name passes
// through unchanged.
QString normalisedArchitecture(const QString& machine) {
    if (machine == QLatin1String("amd64"))
        return QStringLiteral("x86_64");
    if (machine == QLatin1String("arm64"))
        return QStringLiteral("aarch64");
    return machine;
}

} // namespace

QString programArchitecture(const QByteArray& program) {
    // e_ident: "\x7f" "ELF", class, data (1: little-endian); e_machine at offset 18.
    if (program.size() < 20 || !program.startsWith("\x7f"
                                                   "ELF"))
        return {};
    // Any value of byte 5 other than 1 is read as big-endian.
    const bool little = program.at(5) == 1;
    const auto byte = [&](int at) { return uchar(program.at(at)); };
    // Example: bytes 18 and 19 being 0x3E and 0x00 in a little-endian file give 62, which is
    // reported as x86_64.
    const int machine = little ? byte(18) | byte(19) << 8 : byte(19) | byte(18) << 8;
    switch (machine) {
    case 62:
        return QStringLiteral("x86_64");
    case 183:
        return QStringLiteral("aarch64");
    case 3:
        return QStringLiteral("i686");
    case 40:
        return QStringLiteral("armv7l");
    // Any other machine, a file shorter than 20 bytes, or one without the ELF magic gives an empty
    // name, which planSender takes as no usable sender.
    default:
        return {};
    }
}

// A host-wide failure or any failed agent makes the whole run fail; with no agents and no failure,
// it counts as success.
bool RemoteSetupResult::succeeded() const {
    if (!failure.isEmpty())
        return false;
    for (const Agent& agent : agents) {
        if (!agent.succeeded)
            return false;
    }
    return true;
}

// The failure comes first, then the sender's line, then one line per agent in their order.
QStringList RemoteSetupResult::lines() const {
    QStringList all;
    if (!failure.isEmpty())
        all.append(failure);
    if (!senderLine.isEmpty())
        all.append(senderLine);
    for (const Agent& agent : agents)
        all.append(agent.line);
    return all;
}

// One install or uninstall on one host: its steps, each started when the one before answered.
class RemoteHostSetup::Job {
public:
    // `host` is copied into m_file before the body moves it into the result, because members are
    // initialised before the body runs.
    Job(RemoteHostSetup& owner, QString host, QString token, bool installing, Done done)
        : m_owner(owner), m_file(*owner.m_shell, host, owner.m_timeout), m_token(std::move(token)),
          m_installing(installing), m_done(std::move(done)) {
        m_result.host = std::move(host);
    }

    // Each step starts on the answer of the one before. The first step is the preparation script
    // with this file's additions appended, run in one shell.
    void start() {
        if (const Result<void> name = checkHostName(m_result.host); !name) {
            m_result.failure = name.error().description;
            // Never from inside install() or uninstall().
            QTimer::singleShot(0, &m_owner, [this] { end(); });
            return;
        }
        run(preparationScript() + preparationAddition(),
            [this](const RemoteShell::Outcome& outcome) { prepared(outcome); });
    }

private:
    // Per agent: `before` is what was last read, and `after` is the edited text, or none when
    // nothing is to be written. `retried` records the one re-read allowed after a concurrent
    // change, and `line` is the agent's result line.
    struct AgentWork {
        AgentKind agent;
        std::shared_ptr<HookInstaller> installer;
        RemoteFile::Contents before;
        std::optional<QByteArray> after;
        bool failed = false;
        bool retried = false;
        QString line;
    };

    const QString& host() const { return m_result.host; }

    void run(const QByteArray& script, RemoteShell::Done done) {
        m_owner.m_shell->run(host(), script, m_owner.m_timeout, std::move(done));
    }

    // Hands the job to the owner's finish, which calls `done` at once and deletes the job on a
    // later turn of the event loop.
    void end() { m_owner.finish(this); }

    void prepared(const RemoteShell::Outcome& outcome) {
        // An ssh failure keeps its kind in the result along with its line, and no agent file is
        // touched.
        if (outcome.status.failure != SshFailure::none) {
            m_result.failure = outcome.status.line;
            m_result.sshFailure = outcome.status.failure;
            end();
            return;
        }
        const Result<RemotePreparation> preparation = parsePreparation(outcome.output);
        if (!preparation) {
            m_result.failure = host() + QStringLiteral(": ") + preparation.error().description;
            end();
            return;
        }
        m_preparation = preparation.value();
        m_support = SupportPaths{m_preparation.folder};
        // A missing or non-numeric uid line gives 0.
        m_uid = valueOf(outcome.output, "uid").toUInt();
        // One AgentWork per installer, in the order given, all added before any read. The
        // callbacks below index into m_agents, and it does not grow after this.
        for (AgentHooks& hooks : hookInstallersFor(m_preparation.home, m_preparation.folder))
            m_agents.push_back(AgentWork{hooks.agent, std::move(hooks.installer), {}, {}, false, false, {}});
        // Only an install decides on a sender; an uninstall leaves senderInstalled false.
        if (m_installing)
            planSender(valueOf(outcome.output, "system"), valueOf(outcome.output, "sender"));
        readNext(0);
    }

    // Whether the host gets the sender: a Linux host of the architecture it is built for.
    void planSender(const QString& system, const QString& copyChecksum) {
        m_result.architecture = m_preparation.architecture;
        QFile built(m_owner.m_builtSender);
        // A built sender that cannot be read counts as empty, and so, through programArchitecture,
        // as no sender built.
        const QByteArray program = built.open(QIODevice::ReadOnly) ? built.readAll() : QByteArray();
        const QString builtFor = programArchitecture(program);
        const QString copy = host() + QLatin1Char(':') + m_support.hookSenderCopy();
        if (builtFor.isEmpty()) {
            m_result.senderLine =
                QStringLiteral("%1: no hook sender was built here (%2); the hooks post with curl")
                    .arg(host(), m_owner.m_builtSender);
        } else if (system != QLatin1String("Linux") ||
                   normalisedArchitecture(m_preparation.architecture) != builtFor) {
            m_result.senderLine =
                QStringLiteral("%1: unsupported architecture %2 (%3): the hook sender is built for %4 Linux; "
                               "the hooks post with curl where it can reach the socket, and otherwise end at "
                               "once without a word")
                    .arg(host(), m_preparation.architecture, system, builtFor);
        } else {
            // Reached only with a Linux system whose architecture, once normalised, equals the
            // built one: amd64 against x86_64 passes.
            m_result.senderInstalled = true;
            m_sender = program;
            // Compares the cksum line of the host's copy (empty when there is none) with this
            // build's checksum. If they are equal, writeOurFiles only resets the mode and sends no
            // bytes.
            m_senderSame = QByteArray(copyChecksum.toUtf8()) == posixChecksum(program);
            m_result.senderLine = m_senderSame
                                      ? QStringLiteral("%1: hook sender already at %2").arg(host(), copy)
                                      : QStringLiteral("%1: hook sender copied to %2").arg(host(), copy);
        }
    }

    QString where(const HookInstaller& installer) const {
        return host() + QLatin1Char(':') + installer.agentConfigPath();
    }

    // Marks the agent failed, replacing any line set before; later steps skip the agent.
    void failAgent(AgentWork& work, const QString& why) {
        work.failed = true;
        work.line = displayName(work.agent) +
                    (m_installing ? QStringLiteral(": Hook install error: ")
                                  : QStringLiteral(": Hook uninstall error: ")) +
                    why;
    }

    // Reads the agent's file and computes its edit; then the next agent, then the files of ours.
    void readNext(std::size_t index) {
        // The reads run one after another, each started from the answer to the one before.
        if (index == m_agents.size()) {
            if (m_installing)
                writeOurFiles();
            else
                commitNext(0);
            return;
        }
        m_file.read(m_agents[index].installer->agentConfigPath(),
                    [this, index](Result<RemoteFile::Contents> read) {
                        AgentWork& work = m_agents[index];
                        // A failed read fails only this agent, and the next agent is still read.
                        if (!read) {
                            failAgent(work, read.error().description);
                        } else {
                            work.before = std::move(read).value();
                            compute(work);
                        }
                        readNext(index + 1);
                    });
    }

    void compute(AgentWork& work) {
        const HookFiles::Content current =
            work.before.exists ? HookFiles::Content(work.before.bytes) : HookFiles::Content();
        // The installer gets the file's text, or empty content when the file is missing, and
        // returns the edited text or none.
        Result<std::optional<QByteArray>> edited = m_installing ? work.installer->configWithHooks(current)
                                                                : work.installer->configWithoutHooks(current);
        if (!edited) {
            failAgent(work, edited.error().description);
            return;
        }
        work.after = std::move(edited).value();
        // Written back as it was read is nothing to write.
        if (work.after && work.before.exists && *work.after == work.before.bytes)
            work.after.reset();
    }

    HookScript::Target target() const {
        return HookScript::Target{m_token,
                                  0,
                                  m_uid,
                                  m_support.hookSenderCopy(),
                                  m_support.tokenFile(),
                                  m_result.senderInstalled,
                                  m_support.remoteSocket()};
    }

    // The token file, the sender and the scripts of every agent whose file can take our hooks, in one run:
    // a script that names the sender finds it (the copy goes in first), and an old copy the host cannot
    // run goes out after the scripts that no longer name it.
    void writeOurFiles() {
        // Each agent's config folder is made before umask 077, so those folders get the account's
        // usual mode. Everything created after that is owner-only.
        QByteArray script = scriptStart();
        for (const AgentWork& work : m_agents) {
            // section(..., 0, -2) drops the last path part: "/home/u/.x/settings.json" gives
            // "/home/u/.x".
            if (!work.failed)
                script += folderCommands(work.installer->agentConfigPath().section(QLatin1Char('/'), 0, -2));
        }
        script += QByteArrayLiteral("umask 077\n") + privateFolderCommands(m_support.hooksFolder());
        // The token file gets mode 600; the sender and the scripts below get 700.
        script += putCommands({m_support.tokenFile(), m_token.toUtf8(), "600"});
        if (m_result.senderInstalled) {
            // The host already has the same bytes, so only the mode is set again.
            if (m_senderSame)
                script += QByteArrayLiteral("chmod 700 -- ") + quoted(m_support.hookSenderCopy()) + '\n';
            else
                script += putCommands({m_support.hookSenderCopy(), m_sender, "700"});
        }
        for (const AgentWork& work : m_agents) {
            if (work.failed)
                continue;
            for (const HookInstaller::ScriptFile& file : work.installer->scriptFiles(target()))
                script += putCommands({file.path, file.bytes, "700"});
        }
        if (!m_result.senderInstalled)
            script += removeCommands(m_support.hookSenderCopy());
        // This is printed only when every command before it passed, since fail exits; the callback
        // needs it to count the run as complete.
        script += QByteArrayLiteral("printf 'quorrel-setup:end=\\n'\n");
        run(script, [this](const RemoteShell::Outcome& outcome) {
            // Any stop before the end line leaves this host's own files unsure, so no agent file
            // is committed. Every agent not yet failed fails with the same message, and the sender
            // is reported as not installed.
            if (!outcome.succeeded() || !outcome.output.contains("quorrel-setup:end=")) {
                m_result.failure =
                    markedError(outcome, host(), QStringLiteral("cannot write Quorrel's files"));
                m_result.sshFailure = outcome.status.failure;
                m_result.senderInstalled = false;
                m_result.senderLine.clear();
                for (AgentWork& work : m_agents) {
                    if (!work.failed)
                        failAgent(work, m_result.failure);
                }
                end();
                return;
            }
            commitNext(0);
        });
    }

    // Writes the agent's edited file back: backed up once first when it existed, and only over what was read.
    void commitNext(std::size_t index) {
        if (index == m_agents.size()) {
            afterEdits();
            return;
        }
        AgentWork& work = m_agents[index];
        if (work.failed) {
            commitNext(index + 1);
            return;
        }
        // There is no edit to write: the agent is settled as unchanged, with no backup and no call
        // to the hook.
        if (!work.after) {
            settle(index, true);
            return;
        }
        // Called before every attempt to change the file, including a retry after a concurrent
        // change.
        if (m_owner.m_beforeEditWrite)
            m_owner.m_beforeEditWrite(work.installer->agentConfigPath());
        // Only an install makes a backup, and only of a file that existed; an uninstall writes
        // over the file directly.
        if (m_installing && work.before.exists) {
            run(backupScript(work.installer->agentConfigPath(), work.installer->backupPath(),
                             posixChecksum(work.before.bytes)),
                [this, index](const RemoteShell::Outcome& outcome) {
                    AgentWork& backedUp = m_agents[index];
                    // The file already differed from what was read when the backup was copied, so
                    // it is read again, just as for a refused write.
                    if (outcome.status.failure == SshFailure::none && outcome.exitCode == 3 &&
                        outcome.output.contains("quorrel-file:changed\n")) {
                        changedMeanwhile(index);
                        return;
                    }
                    // Both backup=made and backup=kept pass this check.
                    if (!outcome.succeeded() || !outcome.output.contains("quorrel-setup:backup=")) {
                        failAgent(backedUp, markedError(outcome, host(),
                                                        QStringLiteral("cannot back up ") +
                                                            backedUp.installer->agentConfigPath()));
                        // The agent's file stays as it was, and the next agent goes on.
                        commitNext(index + 1);
                        return;
                    }
                    write(index);
                });
            return;
        }
        write(index);
    }

    void write(std::size_t index) {
        AgentWork& work = m_agents[index];
        m_file.write(work.installer->agentConfigPath(), *work.after, work.before,
                     [this, index](Result<void> written) {
                         AgentWork& writing = m_agents[index];
                         // changedCode means the write refused before renaming, so the file is
                         // untouched and can be read again.
                         if (!written && written.error().code == RemoteFile::changedCode) {
                             changedMeanwhile(index);
                             return;
                         }
                         if (!written) {
                             failAgent(writing, written.error().description);
                             commitNext(index + 1);
                             return;
                         }
                         // false: something was written, so the line says installed or removed
                         // rather than already installed or not in.
                         settle(index, false);
                     });
    }

    // The agent (or the user) saved the file after it was read: once more from what is there now.
    void changedMeanwhile(std::size_t index) {
        AgentWork& work = m_agents[index];
        // Each agent gets one re-read in the whole run. A second change fails it, leaving the
        // other program's text in place.
        if (work.retried) {
            failAgent(work, QStringLiteral("%1 changed while Quorrel was editing it, twice; it was left as "
                                           "the other program wrote it: try again once that program is done")
                                .arg(where(*work.installer)));
            commitNext(index + 1);
            return;
        }
        work.retried = true;
        m_file.read(work.installer->agentConfigPath(), [this, index](Result<RemoteFile::Contents> read) {
            AgentWork& again = m_agents[index];
            if (!read) {
                failAgent(again, read.error().description);
                commitNext(index + 1);
                return;
            }
            again.before = std::move(read).value();
            compute(again);
            // The same index runs again, so the backup check, the hook and the write all act on
            // the new text. An edit equal to the new file settles as unchanged.
            commitNext(index);
        });
    }

    void settle(std::size_t index, bool unchanged) {
        AgentWork& work = m_agents[index];
        const HookInstaller& installer = *work.installer;
        // What the file holds now: the written text, else what was read, else empty content for a
        // missing file.
        const HookFiles::Content now = work.after           ? HookFiles::Content(*work.after)
                                       : work.before.exists ? HookFiles::Content(work.before.bytes)
                                                            : HookFiles::Content();
        // Only agents that reach settle add a status; afterEdits counts failed agents separately.
        m_statuses.push_back(installer.statusOf(now));
        if (m_installing) {
            // An install whose result still leaves something out fails the agent, even after its
            // file was written.
            if (const std::optional<QString> leftOut = installer.leftOutOf(now)) {
                failAgent(work, host() + QStringLiteral(": ") + *leftOut);
            } else {
                work.line = QStringLiteral("%1: %2 %3 %4")
                                .arg(displayName(work.agent), installer.hooksNoun(),
                                     unchanged ? QStringLiteral("already installed in")
                                               : QStringLiteral("installed in"),
                                     where(installer));
            }
        } else {
            work.line = QStringLiteral("%1: %2 %3 %4")
                            .arg(displayName(work.agent), installer.hooksNoun(),
                                 unchanged ? QStringLiteral("not in") : QStringLiteral("removed from"),
                                 where(installer));
        }
        commitNext(index + 1);
    }

    void afterEdits() {
        if (m_installing) {
            end();
            return;
        }
        // The sender goes only when no agent's hooks are left to run it; the token goes in any case: the
        // desktop no longer takes it.
        bool anyLeft = false;
        // Example: with two agents, one of them failed, anyLeft is true. The sender and the
        // scripts are kept, and only the token is removed.
        for (const AgentWork& work : m_agents)
            anyLeft = anyLeft || work.failed;
        for (const HookInstallStatus status : m_statuses)
            anyLeft = anyLeft || status != HookInstallStatus::notInstalled;
        QByteArray script = scriptStart() + QByteArrayLiteral("umask 077\n");
        if (!anyLeft) {
            // With no hooks left anywhere, each agent's scripts stop naming the sender before it
            // is removed, so a script still present starts with /bin/sh.
            for (const AgentWork& work : m_agents) {
                for (const HookInstaller::ScriptFile& file : work.installer->scriptFiles(target()))
                    script += detachCommands(file.path);
            }
            script += removeCommands(m_support.hookSenderCopy());
        }
        script += removeCommands(m_support.tokenFile());
        script += QByteArrayLiteral("printf 'quorrel-setup:end=\\n'\n");
        // The line saying the sender stays is set only when the run completed; a failed run sets
        // the failure instead.
        run(script, [this, anyLeft](const RemoteShell::Outcome& outcome) {
            if (!outcome.succeeded() || !outcome.output.contains("quorrel-setup:end=")) {
                m_result.failure =
                    markedError(outcome, host(), QStringLiteral("cannot remove Quorrel's files"));
                m_result.sshFailure = outcome.status.failure;
            } else if (anyLeft) {
                m_result.senderLine =
                    QStringLiteral("%1: the hook sender stays at %2: hooks are still installed there")
                        .arg(host(), m_support.hookSenderCopy());
            }
            end();
        });
    }

public:
    // Rebuilds the agent list from m_agents on every call, so calling it twice lists each agent
    // once. Before any agent is read, it carries only the failure.
    RemoteSetupResult& result() {
        m_result.agents.clear();
        for (const AgentWork& work : m_agents)
            m_result.agents.push_back({work.agent, !work.failed, work.line});
        return m_result;
    }
    Done& done() { return m_done; }

private:
    RemoteHostSetup& m_owner;
    // Reads and writes agent files through the owner's shell, with the owner's timeout.
    RemoteFile m_file;
    QString m_token;
    bool m_installing;
    Done m_done;
    RemoteSetupResult m_result;
    RemotePreparation m_preparation;
    SupportPaths m_support;
    // Stays 0 until prepared() parses the uid line.
    uid_t m_uid = 0;
    // The built sender's bytes, filled only when it is to be installed.
    QByteArray m_sender;
    bool m_senderSame = false;
    std::vector<AgentWork> m_agents;
    // One status per settled agent, in settle order.
    std::vector<HookInstallStatus> m_statuses;
};

// The shell is a child of this object, and the sender to copy is the one beside the running
// program.
RemoteHostSetup::RemoteHostSetup(SshCommand ssh, OneShotTimers& timers, QObject* parent)
    : QObject(parent), m_shell(new RemoteShell(std::move(ssh), timers, this)),
      m_builtSender(HookSenderCopy::besideProgram()) {}

RemoteHostSetup::~RemoteHostSetup() {
    // The shell goes first, with its runs: no step of a job starts or answers after this.
    delete m_shell;
    m_shell = nullptr;
}

// A bad token never reaches a host: the job exists only to carry the failure, is never started,
// and is finished on a later turn of the event loop.
void RemoteHostSetup::install(const QString& host, const QString& token, Done done) {
    if (const Result<void> checked = HookScript::checkToken(token, QStringLiteral("the host's token file"));
        !checked) {
        auto& job = m_jobs.emplace_back(std::make_unique<Job>(*this, host, QString(), true, std::move(done)));
        job->result().failure = checked.error().description;
        QTimer::singleShot(0, this, [this, raw = job.get()] { finish(raw); });
        return;
    }
    // Stored before start(), since every path out of start ends in finish looking the job up in
    // m_jobs.
    m_jobs.emplace_back(std::make_unique<Job>(*this, host, token, true, std::move(done)))->start();
}

void RemoteHostSetup::uninstall(const QString& host, Done done) {
    m_jobs.emplace_back(std::make_unique<Job>(*this, host, QString(), false, std::move(done)))->start();
}

// Runs at most once per job: a job no longer in m_jobs was already finished, and nothing happens.
void RemoteHostSetup::finish(Job* job) {
    const auto found =
        std::find_if(m_jobs.begin(), m_jobs.end(), [job](const auto& held) { return held.get() == job; });
    if (found == m_jobs.end())
        return;
    std::unique_ptr<Job> ending = std::move(*found);
    m_jobs.erase(found);
    // The result and the callback are taken out before the job goes to the timer, so `done` runs
    // without touching the job.
    const RemoteSetupResult result = ending->result();
    const Done done = std::move(ending->done());
    // The job may be in the middle of its own callback: it goes once that has returned.
    QTimer::singleShot(0, this, [ending = std::shared_ptr<Job>(std::move(ending))] {});
    // `done` may start new jobs; m_jobs is no longer in use here.
    done(result);
}

} // namespace quorrel
