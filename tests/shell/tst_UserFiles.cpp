// Every file the program writes on the user's word (the export, the saved
// console, a trend's picture and readings, the remembered port, the alarm
// rules), with something planted at its name by another user (`nobody`): a
// link to a file of root's, a file of their own, a FIFO nobody reads, a
// copy of the null device; and with the user's own link and with nothing
// there. What another user planted is refused and the file it leads to is
// left byte for byte as it was; a FIFO never holds the program; a device is
// written in place; a new file is its user's alone. Then the files it
// reads: a FIFO there is refused at once. Run as root, as a monitor started
// by root would be; the rows that need another user skip otherwise.
#include "AlarmSettings.h"
#include "Exception.h"
#include "LastPort.h"
#include "LineSaver.h"
#include "LineStore.h"
#include "ModalBoxCloser.h"
#include "ReadingHistory.h"
#include "TrendsWindow.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace
{
enum class Writer { Export, Console, TrendPicture, TrendReadings, Settings, Rules };
enum class Planted { ForeignLink, ForeignFile, Fifo, Device, OwnLink, Nothing };

constexpr uid_t Nobody = 65534;
const QByteArray Secret = "root:secret:0:0\n";
const QByteArray Theirs = "theirs\n";
const QByteArray Old = "old contents\n";

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct stat statusOf(const QString &path)
{
    struct stat status {
    };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        status.st_mode = 0;
    return status;
}

// A FIFO's other end, opened only when the code under test has not come
// back within the limit: whatever waits on the FIFO then goes on, and the
// test knows it had been held.
class FifoWatch
{
public:
    explicit FifoWatch(const QString &path) : m_path(QFile::encodeName(path))
    {
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (m_changed.wait_for(lock, std::chrono::seconds(15), [this] { return m_done; }))
                return;
            m_held = true;
            while (!m_done) {
                // Read and write ends at once: neither a reader nor a writer
                // waits in open(); closing again ends a read with its end.
                const int fd = ::open(m_path.constData(), O_RDWR | O_NONBLOCK);
                char sink[4096];
                while (fd >= 0 && ::read(fd, sink, sizeof sink) > 0) {
                }
                m_changed.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_done; });
                if (fd >= 0)
                    ::close(fd);
            }
        });
    }
    ~FifoWatch()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    bool held() const { return m_held; }

private:
    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::atomic<bool> m_held = false;
    std::thread m_thread;
};

// The program as a user runs it, without a display; its exit code and what
// it said. A program that has not ended in 30 s is killed: "held".
struct Run {
    int code = -1;
    QString said;
    QByteArray out; // its standard output, a pipe
};
Run runProgram(const QStringList &arguments, const QString &configFolder = {})
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(display);
    if (!configFolder.isEmpty())
        environment.insert("XDG_CONFIG_HOME", configFolder);
    program.setProcessEnvironment(environment);
    program.start(VESK_MONITOR, arguments);
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
        return {-1, QStringLiteral("held"), {}};
    }
    return {program.exitCode(), QString::fromUtf8(program.readAllStandardError()).trimmed(),
            program.readAllStandardOutput()};
}
} // namespace

class tst_UserFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void shouldWriteOnlyWhatIsTheUsersToWrite_data();
    void shouldWriteOnlyWhatIsTheUsersToWrite();
    void shouldExportToTheStandardOutputByItsName_data();
    void shouldExportToTheStandardOutputByItsName();
    void shouldNeverFollowALinkSwappedInWhileSettingsAreSaved();
    void shouldRefuseASettingsFolderOthersCanWrite_data();
    void shouldRefuseASettingsFolderOthersCanWrite();
    void shouldRefuseToReadAFifo_data();
    void shouldRefuseToReadAFifo();
    void shouldTellOfAFifoAtTheRulesAndStillEndOnASignal();

private:
    // Writes with `writer` to `target`: the message it gave, empty when it
    // wrote. `mark` is what the written file holds.
    QString writeWith(Writer writer, const QString &target, QByteArray &mark);

    QTemporaryDir m_stores;
};

void tst_UserFiles::initTestCase()
{
    std::signal(SIGPIPE, SIG_IGN); // a FIFO's reader gone must not end the suite
    ::umask(022);
    // One stored reading, for the export to have something to write.
    const QString log = m_stores.filePath("readings.csv");
    QVERIFY(write(log, "time,field,value\n2026-12-15T11:02:03.456+01:00,LblMainTemp,23.5\n"));
    const Run imported = runProgram(
        {"--import-log", log, "--port", "ttyX", "--history-dir", m_stores.filePath("stores")});
    QVERIFY2(imported.code == 0, qPrintable(imported.said));
}

QString tst_UserFiles::writeWith(Writer writer, const QString &target, QByteArray &mark)
{
    try {
        switch (writer) {
        case Writer::Export: {
            mark = "LblMainTemp,23.5";
            const Run run = runProgram({"--export-history", target, "--port", "ttyX",
                                        "--history-dir", m_stores.filePath("stores")});
            return run.code == 0 ? QString() : run.said;
        }
        case Writer::Console: {
            mark = "LEVEL1: temp:235\r\n";
            LineStore lines;
            lines.append(u"LEVEL1: temp:235");
            LineSaver saver(lines, target, LineSaver::everything(lines));
            while (!saver.step(lines, 1 << 20)) {
            }
            saver.commit();
            return {};
        }
        case Writer::TrendPicture:
        case Writer::TrendReadings: {
            ReadingHistory history;
            TrendsWindow window(history, 0, nullptr, [] { return qint64(1'800'000'000'000); });
            ModalBoxCloser closer;
            const bool saved = writer == Writer::TrendPicture ? window.savePicture(target)
                                                              : window.saveReadings(target);
            mark = writer == Writer::TrendPicture ? QByteArray("\x89PNG") : "time,field,value\n";
            return saved ? QString() : closer.texts.value(0, QStringLiteral("<no message>"));
        }
        case Writer::Settings:
            mark = "last=ttyX";
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                               QFileInfo(QFileInfo(target).absolutePath()).absolutePath());
            lastport::save(QStringLiteral("ttyX"));
            return {};
        case Writer::Rules:
            mark = "[rules]";
            alarmsettings::save(AlarmRules(), target);
            return {};
        }
    } catch (const Exception &error) {
        return error.message();
    }
    return QStringLiteral("<no writer>");
}

void tst_UserFiles::shouldWriteOnlyWhatIsTheUsersToWrite_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<QString>("name"); // in its folder
    QTest::addColumn<Planted>("planted");

    const QList<std::pair<const char *, Writer>> writers{
        {"export", Writer::Export},
        {"console", Writer::Console},
        {"trend picture", Writer::TrendPicture},
        {"trend readings", Writer::TrendReadings},
        {"remembered port", Writer::Settings},
        {"alarm rules", Writer::Rules}};
    const QList<std::pair<const char *, Planted>> planted{
        {"another user's link", Planted::ForeignLink}, {"another user's file", Planted::ForeignFile},
        {"FIFO without a reader", Planted::Fifo},     {"null device", Planted::Device},
        {"own link", Planted::OwnLink},               {"nothing", Planted::Nothing}};
    for (const auto &[writerName, writer] : writers) {
        const QString name = writer == Writer::TrendPicture ? "chart.png"
                             : writer == Writer::Settings   ? "vesk-monitor/vesk-monitor.ini"
                             : writer == Writer::Rules      ? "vesk-monitor/alarms.ini"
                             : writer == Writer::Console    ? "console.txt"
                                                            : "readings.csv";
        for (const auto &[plantedName, what] : planted)
            QTest::addRow("%s, %s", writerName, plantedName) << writer << name << what;
    }
}

void tst_UserFiles::shouldWriteOnlyWhatIsTheUsersToWrite()
{
    QFETCH(Writer, writer);
    QFETCH(QString, name);
    QFETCH(Planted, planted);
    const bool root = ::getuid() == 0;
    if (!root && (planted == Planted::ForeignLink || planted == Planted::ForeignFile ||
                  planted == Planted::Device))
        QSKIP("another user's link or file, and a device, can only be planted as root");

    QTemporaryDir folder, elsewhere;
    const QString target = folder.filePath(name);
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    QVERIFY(QFile::setPermissions(QFileInfo(target).absolutePath(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner));
    const QString victim = elsewhere.filePath("shadow");
    QVERIFY(write(victim, Secret));
    QVERIFY(QFile::setPermissions(victim, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString own = elsewhere.filePath("own.out");
    const QByteArray at = QFile::encodeName(target);
    switch (planted) {
    case Planted::ForeignLink:
        QCOMPARE(::symlink(QFile::encodeName(victim).constData(), at.constData()), 0);
        QCOMPARE(::lchown(at.constData(), Nobody, Nobody), 0);
        break;
    case Planted::ForeignFile:
        QVERIFY(write(target, Theirs));
        QCOMPARE(::chown(at.constData(), Nobody, Nobody), 0);
        break;
    case Planted::Fifo:
        QCOMPARE(::mkfifo(at.constData(), 0600), 0);
        break;
    case Planted::Device: {
        if (::mknod(at.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("devices cannot be made here");
        const int fd = ::open(at.constData(), O_WRONLY);
        if (fd < 0)
            QSKIP("devices cannot be opened here (a nodev mount)");
        ::close(fd);
        break;
    }
    case Planted::OwnLink:
        QVERIFY(write(own, Old));
        QCOMPARE(::symlink(QFile::encodeName(own).constData(), at.constData()), 0);
        break;
    case Planted::Nothing:
        break;
    }

    QByteArray mark;
    QString message;
    if (planted == Planted::Fifo) {
        FifoWatch watch(target);
        message = writeWith(writer, target, mark);
        QVERIFY2(!watch.held(), "the writer waited on the FIFO");
    } else {
        message = writeWith(writer, target, mark);
    }
    QCOMPARE(contents(victim), Secret);
    QCOMPARE(statusOf(victim).st_mode & 07777, mode_t(0600));
    const struct stat status = statusOf(target);
    switch (planted) {
    case Planted::ForeignLink:
        QVERIFY2(message.contains("it is a symbolic link of another user"), qPrintable(message));
        QVERIFY(S_ISLNK(status.st_mode));
        break;
    case Planted::ForeignFile:
        QVERIFY2(message.contains("it belongs to another user"), qPrintable(message));
        QCOMPARE(contents(target), Theirs);
        break;
    case Planted::Fifo:
        QVERIFY2(message.contains("it is a FIFO that no program reads"), qPrintable(message));
        QVERIFY(S_ISFIFO(status.st_mode));
        break;
    case Planted::Device:
        QCOMPARE(message, QString());
        QVERIFY(S_ISCHR(status.st_mode)); // written in place, never replaced
        QCOMPARE(status.st_rdev, makedev(1, 3));
        break;
    case Planted::OwnLink:
        QCOMPARE(message, QString());
        QVERIFY(S_ISLNK(status.st_mode));
        QVERIFY2(contents(own).contains(mark), contents(own).constData());
        break;
    case Planted::Nothing:
        QCOMPARE(message, QString());
        QVERIFY(S_ISREG(status.st_mode));
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
        QVERIFY2(contents(target).contains(mark), contents(target).constData());
        break;
    }
    if (!message.isEmpty())
        QVERIFY2(message.contains(target), qPrintable(message));
    // No temporary file is left beside it.
    QCOMPARE(QDir(QFileInfo(target).absolutePath())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(target).fileName()});
}

void tst_UserFiles::shouldExportToTheStandardOutputByItsName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("/dev/stdout") << "/dev/stdout";
    QTest::newRow("/proc/self/fd/1") << "/proc/self/fd/1";
}

// The system's links to the standard output, a pipe here, lead to no name:
// the pipe is written as a FIFO is.
void tst_UserFiles::shouldExportToTheStandardOutputByItsName()
{
    QFETCH(QString, name);
    const Run run = runProgram(
        {"--export-history", name, "--port", "ttyX", "--history-dir", m_stores.filePath("stores")});
    QVERIFY2(run.code == 0, qPrintable(run.said));
    QVERIFY2(run.out.startsWith("time,field,value\n") && run.out.contains("LblMainTemp,23.5"),
             run.out.constData());
}

// Another user keeps swapping a link to root's file in for the settings
// file while root saves it again and again: every save either writes its
// own file or is refused; none ever writes through the link.
void tst_UserFiles::shouldNeverFollowALinkSwappedInWhileSettingsAreSaved()
{
    if (::getuid() != 0)
        QSKIP("another user's link can only be planted as root");
    QTemporaryDir config, elsewhere;
    const QString folder = config.filePath("vesk-monitor");
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner));
    const QString victim = elsewhere.filePath("shadow");
    QVERIFY(write(victim, Secret));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    const QByteArray ini = QFile::encodeName(folder + "/vesk-monitor.ini");
    const QByteArray link = QFile::encodeName(folder + "/planted");
    const QByteArray victimName = QFile::encodeName(victim);
    std::atomic<bool> stop = false;
    std::atomic<int> swaps = 0;
    std::thread racer([&] {
        while (!stop) {
            ::unlink(link.constData());
            if (::symlink(victimName.constData(), link.constData()) == 0 &&
                ::lchown(link.constData(), Nobody, Nobody) == 0 &&
                ::rename(link.constData(), ini.constData()) == 0)
                ++swaps;
            std::this_thread::yield();
            // Gone again for a moment: a save then finds nothing there, and
            // the next link comes while it writes.
            ::unlink(ini.constData());
            std::this_thread::yield();
        }
    });
    int saved = 0, refused = 0;
    for (int i = 0; i < 200; ++i) {
        try {
            lastport::save(i % 2 ? QStringLiteral("ttyA") : QStringLiteral("ttyB"));
            ++saved;
        } catch (const Exception &) {
            ++refused;
        }
    }
    stop = true;
    racer.join();
    QCOMPARE(contents(victim), Secret);
    QCOMPARE(saved + refused, 200);
    QVERIFY(swaps > 0);
    qInfo("%d saves written, %d refused, %d links swapped in", saved, refused, int(swaps));
}

void tst_UserFiles::shouldRefuseASettingsFolderOthersCanWrite_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("nobodys");
    QTest::addColumn<QString>("refusal"); // empty: saved

    for (const auto &[name, writer] :
         QList<std::pair<const char *, Writer>>{{"remembered port", Writer::Settings},
                                                {"alarm rules", Writer::Rules}}) {
        QTest::addRow("%s, anyone writes", name)
            << writer << 0777 << false << "is refused: other users can write to it";
        QTest::addRow("%s, its group writes", name)
            << writer << 0770 << false << "is refused: other users can write to it";
        QTest::addRow("%s, another user's", name)
            << writer << 0700 << true << "is refused: it belongs to another user";
        // The sticky bit keeps others from replacing or removing its files.
        QTest::addRow("%s, anyone writes, sticky", name)
            << writer << 01777 << false << QString();
        QTest::addRow("%s, the user's alone", name) << writer << 0700 << false << QString();
    }
}

void tst_UserFiles::shouldRefuseASettingsFolderOthersCanWrite()
{
    QFETCH(Writer, writer);
    QFETCH(int, mode);
    QFETCH(bool, nobodys);
    QFETCH(QString, refusal);
    if (nobodys && ::getuid() != 0)
        QSKIP("another user's folder can only be made as root");
    QTemporaryDir config;
    const QString folder = config.filePath("vesk-monitor");
    QVERIFY(QDir().mkdir(folder));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
    if (nobodys)
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), Nobody, Nobody), 0);
    const QString file =
        folder + (writer == Writer::Rules ? "/alarms.ini" : "/vesk-monitor.ini");
    QByteArray mark;
    const QString message = writeWith(writer, file, mark);
    if (refusal.isEmpty()) {
        QCOMPARE(message, QString());
        QVERIFY(contents(file).contains(mark));
    } else {
        QVERIFY2(message.contains("its folder " + folder + " " + refusal), qPrintable(message));
        QVERIFY(!QFileInfo::exists(file));
    }
}

void tst_UserFiles::shouldRefuseToReadAFifo_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("said"); // the start of its message, %1 the FIFO
    QTest::newRow("remembered port")
        << "port" << "The remembered port cannot be read from %1: it is not a regular file.";
    QTest::newRow("alarm rules")
        << "rules" << "The alarm rules cannot be read from %1: it is not a regular file.";
    QTest::newRow("imported log") << "import" << "The log %1 cannot be read: it is not a regular file.";
    QTest::newRow("MQTT password")
        << "password" << "--mqtt-password-file %1: it is not a regular file.";
}

// A FIFO where a file is read from gets a message at once, never a wait.
void tst_UserFiles::shouldRefuseToReadAFifo()
{
    QFETCH(QString, reader);
    QFETCH(QString, said);
    QTemporaryDir config;
    QVERIFY(QDir().mkdir(config.filePath("vesk-monitor")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    const QString fifo =
        config.filePath(reader == "port" ? "vesk-monitor/vesk-monitor.ini" : "vesk-monitor/alarms.ini");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString message;
    {
        FifoWatch watch(fifo);
        try {
            if (reader == "port") {
                lastport::load();
            } else if (reader == "rules") {
                alarmsettings::load(fifo);
            } else if (reader == "import") {
                message = runProgram({"--import-log", fifo, "--port", "ttyX", "--history-dir",
                                      config.filePath("stores")})
                              .said;
            } else {
                message = runProgram({"--headless", "--port", "/nonexistent", "--mqtt",
                                      "mqtt://broker", "--mqtt-password-file", fifo})
                              .said;
            }
        } catch (const Exception &error) {
            message = error.message();
        }
        QVERIFY2(!watch.held(), "the reader waited on the FIFO");
    }
    QCOMPARE(message, said.arg(fifo));
}

// The recorder started with a FIFO for its alarm rules says so, goes on
// with the default rules, and still ends on SIGTERM.
void tst_UserFiles::shouldTellOfAFifoAtTheRulesAndStillEndOnASignal()
{
    QTemporaryDir config;
    QVERIFY(QDir().mkdir(config.filePath("vesk-monitor")));
    const QString fifo = config.filePath("vesk-monitor/alarms.ini");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    FifoWatch watch(fifo);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", config.path());
    program.setProcessEnvironment(environment);
    program.start(VESK_MONITOR, {"--headless", "--port", "/nonexistent", "--no-history-store"});
    QVERIFY(program.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += program.readAllStandardError())
                                 .contains("The alarm rules cannot be read from " +
                                           QFile::encodeName(fifo) +
                                           ": it is not a regular file."),
                             8000);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(!watch.held());
}

QTEST_MAIN(tst_UserFiles)
#include "tst_UserFiles.moc"
