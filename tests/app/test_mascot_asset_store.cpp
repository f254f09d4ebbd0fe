// SPDX-License-Identifier: MIT
#include "app/mascot_asset_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quorrel;

namespace {

// Returns the path on success so a call can be nested directly in save, and an empty string when
// the open fails. The QFile is closed when it goes out of scope at return, before the caller uses
// the path.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return path;
}

QStringList listing(const QString& directory) {
    // Includes hidden entries and sorts by name, so comparisons with an expected list see every
    // leftover file in a fixed order.
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestMascotAssetStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Extensions are matched without regard to case (JPG, Gif, MOV). The value -1 stands for no
    // kind, and the test maps an empty optional to it.
    void mediaKinds_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<int>("kind"); // -1: unsupported
        QTest::newRow("png") << QStringLiteral("png") << int(MascotMediaKind::staticImage);
        QTest::newRow("JPG") << QStringLiteral("JPG") << int(MascotMediaKind::staticImage);
        QTest::newRow("jpeg") << QStringLiteral("jpeg") << int(MascotMediaKind::staticImage);
        QTest::newRow("Gif") << QStringLiteral("Gif") << int(MascotMediaKind::animatedGIF);
        QTest::newRow("mp4") << QStringLiteral("mp4") << int(MascotMediaKind::video);
        QTest::newRow("MOV") << QStringLiteral("MOV") << int(MascotMediaKind::video);
        QTest::newRow("m4v") << QStringLiteral("m4v") << int(MascotMediaKind::video);
        QTest::newRow("webp") << QStringLiteral("webp") << -1;
        QTest::newRow("empty") << QString() << -1;
        QTest::newRow("txt") << QStringLiteral("txt") << -1;
    }
    void mediaKinds() {
        QFETCH(QString, extension);
        QFETCH(int, kind);
        const std::optional<MascotMediaKind> found = mascotMediaKind(extension);
        QCOMPARE(found ? int(*found) : -1, kind);
    }

    // The stored name is the state name plus the source's extension with its case kept: Photo.JPEG
    // becomes working.JPEG. The missing folders a/b/Mascots are created by the save.
    void saveKeepsTheExtensionAsPicked() {
        QTemporaryDir root;
        const QString source = writeFile(root.filePath(QStringLiteral("Photo.JPEG")), "jpeg bytes");
        const QString folder = root.filePath(QStringLiteral("a/b/Mascots"));
        const MascotAssetStore store(folder);

        const Result<MascotAsset> saved = store.save(source, AgentSessionState::working);
        QVERIFY2(saved.ok(), qPrintable(saved.ok() ? QString() : saved.error().description));
        QCOMPARE(saved.value().path, QDir(folder).filePath(QStringLiteral("working.JPEG")));
        QCOMPARE(saved.value().kind, MascotMediaKind::staticImage);
        QFile stored(saved.value().path);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), QByteArray("jpeg bytes"));
        QCOMPARE(store.asset(AgentSessionState::working), saved.value());
    }

    void refusedFilesLeaveTheFolderUntouched_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("message");
        const QString unsupported = QStringLiteral("Unsupported file type. Use PNG, JPG, GIF, MP4, or MOV.");
        QTest::newRow("webp") << QStringLiteral("cat.webp") << qint64(10) << unsupported;
        QTest::newRow("no extension") << QStringLiteral("cat") << qint64(10) << unsupported;
        // 200'000'001 bytes is one over 200,000,000, so the limit counts a megabyte as 1,000,000
        // bytes.
        QTest::newRow("one byte over 200 MB") << QStringLiteral("big.mp4") << qint64(200'000'001)
                                              << QStringLiteral("File is larger than 200 MB.");
    }
    void refusedFilesLeaveTheFolderUntouched() {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, message);
        QTemporaryDir root;
        QFile source(root.filePath(name));
        QVERIFY(source.open(QIODevice::WriteOnly));
        QVERIFY(source.resize(size)); // sparse: nothing is written
        source.close();
        const QString folder = root.filePath(QStringLiteral("Mascots"));
        const MascotAssetStore store(folder);

        const Result<MascotAsset> saved = store.save(source.fileName(), AgentSessionState::idle);
        QVERIFY(!saved.ok());
        QCOMPARE(saved.error().description, message);
        // A refused file is rejected before the store creates its folder.
        QVERIFY(!QFileInfo::exists(folder));

        // With a slot already filled, a refused file leaves it as it was.
        QVERIFY(QDir().mkpath(folder));
        writeFile(QDir(folder).filePath(QStringLiteral("idle.gif")), "gif");
        // Even with the folder present and a slot filled, the refused save leaves idle.gif as the
        // only entry.
        QVERIFY(!store.save(source.fileName(), AgentSessionState::idle).ok());
        QCOMPARE(listing(folder), QStringList{QStringLiteral("idle.gif")});
    }

    // A limit of 1000 given to the constructor accepts exactly 1000 bytes and refuses 1001.
    void sizeLimitIsInclusive() {
        QTemporaryDir root;
        const MascotAssetStore store(root.filePath(QStringLiteral("Mascots")), 1000);
        const QString atLimit = writeFile(root.filePath(QStringLiteral("a.png")), QByteArray(1000, 'x'));
        const QString overLimit = writeFile(root.filePath(QStringLiteral("b.png")), QByteArray(1001, 'x'));
        QVERIFY(store.save(atLimit, AgentSessionState::idle).ok());
        const Result<MascotAsset> refused = store.save(overLimit, AgentSessionState::idle);
        QVERIFY(!refused.ok());
        QVERIFY(refused.error().description.startsWith(QStringLiteral("File is larger than")));
        // The refused file did not replace the stored one.
        QCOMPARE(QFileInfo(store.asset(AgentSessionState::idle)->path).size(), qint64(1000));
    }

    // Saving removes every file whose base name is exactly the slot's name, whatever its extension
    // (idle.gif, idle.MOV). Files of other slots and names that only begin with idle, such as
    // idle.backup.png, stay.
    void saveReplacesEveryFileOfTheSlot() {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("Mascots"));
        QVERIFY(QDir().mkpath(folder));
        writeFile(QDir(folder).filePath(QStringLiteral("idle.gif")), "old");
        writeFile(QDir(folder).filePath(QStringLiteral("idle.MOV")), "older");
        writeFile(QDir(folder).filePath(QStringLiteral("working.png")), "other slot");
        writeFile(QDir(folder).filePath(QStringLiteral("idle.backup.png")), "not the idle file");
        const MascotAssetStore store(folder);

        QVERIFY(store.save(writeFile(root.filePath(QStringLiteral("a.png")), "new"), AgentSessionState::idle)
                    .ok());
        QCOMPARE(listing(folder), (QStringList{QStringLiteral("idle.backup.png"), QStringLiteral("idle.png"),
                                               QStringLiteral("working.png")}));
    }

    // The error state is stored under needsInput, so those two share a slot; ended reads idle's
    // slot. Clearing ended empties idle but leaves the needsInput file, and working has its own
    // slot, still empty.
    void statesShareSlots() {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("Mascots"));
        const MascotAssetStore store(folder);
        QVERIFY(store.save(writeFile(root.filePath(QStringLiteral("x.gif")), "g"), AgentSessionState::error)
                    .ok());
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("needsInput.gif"))));
        QVERIFY(
            store.save(writeFile(root.filePath(QStringLiteral("y.mp4")), "v"), AgentSessionState::idle).ok());

        QCOMPARE(store.asset(AgentSessionState::ended),
                 (MascotAsset{QDir(folder).filePath(QStringLiteral("idle.mp4")), MascotMediaKind::video}));
        QCOMPARE(store.asset(AgentSessionState::needsInput),
                 (MascotAsset{QDir(folder).filePath(QStringLiteral("needsInput.gif")),
                              MascotMediaKind::animatedGIF}));
        QCOMPARE(store.asset(AgentSessionState::working), std::nullopt);

        QVERIFY(store.clear(AgentSessionState::ended).ok());
        QCOMPARE(store.asset(AgentSessionState::idle), std::nullopt);
        QVERIFY(store.asset(AgentSessionState::error).has_value());
    }

    // With no folder, every state reads empty and clearing succeeds. Neither call creates the
    // folder.
    void missingFolderReadsEmpty() {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("never/made"));
        const MascotAssetStore store(folder);
        for (AgentSessionState state : allAgentSessionStates) {
            QCOMPARE(store.asset(state), std::nullopt);
            QVERIFY(store.clear(state).ok());
        }
        QVERIFY(!QFileInfo::exists(folder));
    }

    void unsupportedFileMakesTheSlotEmpty() {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("Mascots"));
        QVERIFY(QDir().mkpath(folder));
        writeFile(QDir(folder).filePath(QStringLiteral("idle.txt")), "notes");
        writeFile(QDir(folder).filePath(QStringLiteral("idle.backup.png")), "not idle");
        const MascotAssetStore store(folder);
        // idle.txt is the only entry named idle, and it is no media file.
        QCOMPARE(store.asset(AgentSessionState::idle), std::nullopt);
        // Clearing the slot removes it; the other file stays.
        QVERIFY(store.clear(AgentSessionState::idle).ok());
        QCOMPARE(listing(folder), QStringList{QStringLiteral("idle.backup.png")});
    }

    // The error text names the missing path and includes the system's "No such file" reason.
    void unreadableSourceIsReported() {
        QTemporaryDir root;
        const MascotAssetStore store(root.filePath(QStringLiteral("Mascots")));
        const QString missing = root.filePath(QStringLiteral("gone.png"));
        const Result<MascotAsset> saved = store.save(missing, AgentSessionState::idle);
        QVERIFY(!saved.ok());
        QVERIFY(saved.error().description.contains(missing));
        QVERIFY(saved.error().description.contains(QStringLiteral("No such file")));
    }

    // A regular file stands where a parent folder should be, so creating the Mascots folder fails
    // and save reports it.
    void folderThatCannotBeCreatedIsReported() {
        QTemporaryDir root;
        const QString blocker = writeFile(root.filePath(QStringLiteral("file")), "not a folder");
        const MascotAssetStore store(blocker + QStringLiteral("/Mascots"));
        const Result<MascotAsset> saved =
            store.save(writeFile(root.filePath(QStringLiteral("a.png")), "p"), AgentSessionState::idle);
        QVERIFY(!saved.ok());
        QVERIFY2(saved.error().description.contains(QStringLiteral("cannot create the folder")),
                 qPrintable(saved.error().description));
    }

    void defaultFolderIsUnderTheDataLocation() {
        // Only the end of the path is checked, since the data location itself depends on the
        // platform.
        QVERIFY(MascotAssetStore::defaultDirectory().endsWith(QStringLiteral("/Quorrel/Mascots")));
    }
};

QTEST_GUILESS_MAIN(TestMascotAssetStore)
#include "test_mascot_asset_store.moc"
