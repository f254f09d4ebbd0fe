#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORREL_VERSION));
    QTextStream out(stdout);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.contains(QStringLiteral("--version"))) {
        out << "quorrel " << QCoreApplication::applicationVersion() << Qt::endl;
        return 0;
    }
    out << "quorrel " << QCoreApplication::applicationVersion() << Qt::endl
        << "Usage: quorrel [--version] [--help]" << Qt::endl;
    return 0;
}
