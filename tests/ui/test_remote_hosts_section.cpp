// SPDX-License-Identifier: MIT
#include "ui/remote_hosts_section.h"

#include "app/app_model.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace quorrel;
using namespace Qt::StringLiterals;

class TestRemoteHostsSection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each host shows its state line (anything hidden in ssh's message made visible) and a Remove button;
    // the name typed goes to the model's add handler, Remove to its remove handler, and a refusal shows in
    // red until the next success.
    void showsHostsAndActsThroughTheModel() {
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        QStringList added;
        QStringList removed;
        model.setAddRemoteHostHandler([&](const QString& name) -> Result<void> {
            if (name.startsWith(u'-'))
                return Error{Error::invalidData, u"refused host name"_s};
            added.append(name);
            return {};
        });
        model.setRemoveRemoteHostHandler([&](const QString& name) -> Result<void> {
            removed.append(name);
            return {};
        });
        RemoteHostsSection section(&model);
        QCOMPARE(section.lines(), QStringList());

        model.setRemoteHosts(
            {{u"devbox"_s, RemoteLinkState::up, u"devbox: connected"_s},
             {u"other"_s, RemoteLinkState::down, u"other: refused\x1b[2J; retrying in 2 s"_s}});
        QCOMPARE(section.lines(),
                 (QStringList{u"devbox: connected"_s, u"other: refused<U+001B>[2J; retrying in 2 s"_s}));

        QTest::keyClicks(section.nameField(), u"-oProxyCommand=x"_s);
        section.addButton()->click();
        QCOMPARE(added, QStringList());
        QCOMPARE(section.errorText(), u"refused host name"_s);
        QCOMPARE(section.nameField()->text(), u"-oProxyCommand=x"_s);

        section.nameField()->clear();
        QTest::keyClicks(section.nameField(), u"ada@build"_s);
        QTest::keyClick(section.nameField(), Qt::Key_Return);
        QCOMPARE(added, QStringList{u"ada@build"_s});
        QCOMPARE(section.errorText(), QString());
        QCOMPARE(section.nameField()->text(), QString());

        QVERIFY(section.removeButton(u"other"_s));
        section.removeButton(u"other"_s)->click();
        QCOMPARE(removed, QStringList{u"other"_s});
        model.setRemoteHosts({{u"devbox"_s, RemoteLinkState::up, u"devbox: connected"_s}});
        QCOMPARE(section.lines(), QStringList{u"devbox: connected"_s});
    }

    // Without handlers (demo mode) nothing changes and the section says so.
    void withoutHandlersNothingChanges() {
        QTemporaryDir dir;
        AppModel model{MascotAssetStore(dir.path())};
        RemoteHostsSection section(&model);
        QTest::keyClicks(section.nameField(), u"devbox"_s);
        section.addButton()->click();
        QCOMPARE(section.errorText(), u"remote hosts cannot be changed now"_s);
    }
};

QTEST_MAIN(TestRemoteHostsSection)
#include "test_remote_hosts_section.moc"
