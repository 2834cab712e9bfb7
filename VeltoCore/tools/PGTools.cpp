#include "VeltoCore/tools/PGTools.h"

#include "ClientCore/PGError.h"
#include "VeltoCore/catalog/OffMainThread.h"
#include "VeltoCore/tools/ScriptHeaderFilter.h"
#include "VeltoCore/tools/ScriptNulScan.h"
#include "VeltoCore/tools/ToolOutput.h"
#include "VeltoCore/tools/UnfinishedBackups.h"
#include "platform/ChildProcess.h"
#include "platform/LocalFile.h"

#include <QCoroFuture>
#include <QCoroProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace velto {

void ToolStop::stop() {
    m_stopped = true;
    emit stopRequested();
}

namespace PGTools {

namespace {

std::mutex g_folderLock;
std::optional<QString> g_folder;
bool g_searchesPath = true;

PGError toolError(PGError::Kind kind, const QString& message) {
    PGError e;
    e.kind = kind;
    e.setMessage(message);
    return e;
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Copies the script into psql through the header filter until the source ends or psql
// goes away; closes the source so a converting pg_restore is not left writing to nobody.
// A chunk with a NUL byte is not passed on: the feed ends there and says where it was.
std::optional<ScriptNulScan::Position> feedScript(int source, int sink, ScriptHeaderFilter filter) {
    static const bool ignored = [] {
        std::signal(SIGPIPE, SIG_IGN); // a write to a vanished psql fails instead of killing us
        return true;
    }();
    (void)ignored;
    ScriptNulScan scan;
    QByteArray chunk(65536, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(source, chunk.data(), size_t(chunk.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        if (n == 0) {
            writeAll(sink, filter.finish());
            break;
        }
        if (scan.feed(chunk.constData(), n)) {
            break;
        }
        if (!writeAll(sink, filter.process(QByteArray(chunk.constData(), n)))) {
            break;
        }
    }
    ::close(source);
    return scan.found();
}

// What a restore says of a script with a NUL byte: `script` names it.
QString nulMessage(const QString& script, const ScriptNulScan::Position& at, const QString& then) {
    return script + QStringLiteral(" has a NUL byte ") + ScriptNulScan::where(at) +
           QStringLiteral(", where psql would cut the line short. ") + then;
}

QString quotedName(const QString& path) {
    return QStringLiteral("“") + QFileInfo(path).fileName() + QStringLiteral("”");
}

// A file a program or the feed reads: opened without blocking, and only when it is a regular
// file (a FIFO nobody writes held the window in open()).
LocalFile::File openRegular(const QString& path) {
    LocalFile::Opened opened = LocalFile::open(path);
    if (opened.outcome != LocalFile::Outcome::ok) {
        throw toolError(PGError::Kind::internal,
                        LocalFile::failureMessage(path, opened.outcome, opened.error));
    }
    return std::move(opened.file);
}

struct ScriptCheck {
    std::optional<ScriptNulScan::Position> nul;
    int error = 0;        ///< errno of a failed read
    bool stopped = false; ///< the run was stopped while the check read
};

// Reads the whole script once, on a thread of its own, before psql starts: a NUL byte found
// while psql ran would come after statements that had already run. The thread reads its own
// descriptor, so nothing it uses goes away under it.
QFuture<ScriptCheck> checkScript(int fd, std::shared_ptr<std::atomic_bool> stopped) {
    auto promise = std::make_shared<QPromise<ScriptCheck>>();
    QFuture<ScriptCheck> future = promise->future();
    promise->start();
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::thread([promise, own, stopped] {
        ScriptCheck check;
        if (own < 0) {
            check.error = errno;
        } else {
            ScriptNulScan scan;
            QByteArray chunk(1 << 20, Qt::Uninitialized);
            off_t offset = 0;
            while (!stopped->load()) {
                const ssize_t n = ::pread(own, chunk.data(), size_t(chunk.size()), offset);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    check.error = errno;
                    break;
                }
                if (n == 0 || scan.feed(chunk.constData(), n)) {
                    break;
                }
                offset += n;
            }
            check.nul = scan.found();
            check.stopped = stopped->load();
            ::close(own);
        }
        promise->addResult(check);
        promise->finish();
    }).detach();
    return future;
}

// One run's processes and bookkeeping, on the main thread. The feed thread holds it too,
// so it is released by deleteLater on its own thread whoever lets go last.
class Run : public QObject, public std::enable_shared_from_this<Run> {
public:
    PGTool tool = PGTool::dump;
    QProcess main;
    std::unique_ptr<QProcess> converter;
    ToolOutput output;
    Progress progress;
    std::shared_ptr<ToolStop> stop;
    QPromise<void> promise;
    bool resolved = false;
    bool mainEnded = false;
    bool conversionFailed = false;
    std::optional<QString> scriptFault; // the feed met a NUL byte: psql is ended
    QString scriptName;                 // the file psql reads, quoted; empty for a conversion
    bool feedDone = true;
    int scriptSource = -1; // read end of the script: a file or the converter's stdout
    int converterOut = -1; // the converter's end of that pipe
    int psqlIn = -1;       // psql's end of its stdin pipe
    int feedSink = -1;     // our end of it, closed when the script is complete
    ScriptHeaderFilter filter;
    QTimer escalate;
    int escalations = 0;

    ~Run() override {
        closeFd(scriptSource);
        closeFd(converterOut);
        closeFd(psqlIn);
        closeFd(feedSink);
    }

    void deliver(const QStringList& lines) {
        if (progress) {
            for (const QString& line : lines) {
                progress(line);
            }
        }
    }

    void drain(QProcess& p) { deliver(output.consume(p.readAllStandardError())); }

    void fail(const PGError& error) {
        if (resolved) {
            return;
        }
        resolved = true;
        promise.setException(std::make_exception_ptr(error));
        promise.finish();
    }

    void succeed() {
        if (resolved) {
            return;
        }
        resolved = true;
        promise.finish();
    }

    // Each program leads a process group of its own (see groupOwn): a signal reaches what
    // it started as well.
    static void signal(QProcess* p, int number) {
        if (p && p->state() == QProcess::Running && p->processId() > 0) {
            const pid_t pid = pid_t(p->processId());
            if (::kill(-pid, number) != 0) {
                ::kill(pid, number);
            }
        }
    }

    void onStop() {
        signal(converter.get(), SIGINT);
        signal(&main, SIGINT);
        escalations = 0;
        escalate.start(stop->escalation);
    }

    // SIGTERM after the grace, SIGKILL after one more: a tool that ignores both signals
    // used to make Stop never end and to outlive the run.
    void onEscalate() {
        const int number = escalations++ == 0 ? SIGTERM : SIGKILL;
        signal(converter.get(), number);
        signal(&main, number);
        if (number == SIGTERM) {
            escalate.start(stop->escalation);
        }
    }

    // The script is complete once the feed has read its end and a converter has ended:
    // only then psql sees the end of its input, and a failed conversion ends psql first,
    // so a partial script is never committed.
    void maybeCloseInput() {
        if (scriptFault && feedSink >= 0) {
            // Ended before its input closes: at the end of its input psql would run and
            // commit what it had.
            if (!mainEnded) {
                main.terminate();
            }
            closeFd(feedSink);
            return;
        }
        if (!feedDone || (converter && converter->state() != QProcess::NotRunning)) {
            return;
        }
        if (converter && !mainEnded &&
            (converter->exitStatus() != QProcess::NormalExit || converter->exitCode() != 0)) {
            conversionFailed = true;
            main.terminate();
        }
        closeFd(feedSink);
    }

    void onMainFinished(int code, QProcess::ExitStatus status) {
        mainEnded = true;
        escalate.stop();
        drain(main);
        deliver(output.flush());
        if (converter && converter->state() != QProcess::NotRunning) {
            converter->terminate(); // psql is gone; nothing reads its script
            QObject::connect(converter.get(), &QProcess::finished, this,
                             [this, code, status] { decide(code, status); });
            return;
        }
        decide(code, status);
    }

    void decide(int code, QProcess::ExitStatus status) {
        const bool signalled = status != QProcess::NormalExit;
        if (stop && stop->isStopped() && (signalled || code != 0)) {
            fail(toolError(PGError::Kind::cancelled, QStringLiteral("Stopped")));
        } else if (scriptFault) {
            fail(toolError(PGError::Kind::unsupported, *scriptFault));
        } else if (conversionFailed) {
            fail(toolError(PGError::Kind::server, output.failureMessage(PGTool::restore)));
        } else if (signalled) {
            fail(toolError(PGError::Kind::cancelled, QStringLiteral("Stopped")));
        } else if (code == 0) {
            succeed();
        } else {
            fail(toolError(PGError::Kind::server, output.failureMessage(tool)));
        }
    }

    void launchFailed(const QProcess& p) {
        if (converter && converter->state() != QProcess::NotRunning) {
            converter->terminate();
        }
        fail(toolError(PGError::Kind::internal, QStringLiteral("Couldn’t start ") + rawValue(tool) +
                                                    QStringLiteral(": ") + p.errorString()));
    }
};

std::shared_ptr<Run> makeRun() {
    return std::shared_ptr<Run>(new Run, [](Run* r) { r->deleteLater(); });
}

void startFeed(const std::shared_ptr<Run>& run) {
    const int source = std::exchange(run->scriptSource, -1);
    const int sink = run->feedSink;
    std::thread([run, source, sink, filter = run->filter] {
        const std::optional<ScriptNulScan::Position> nul = feedScript(source, sink, filter);
        QMetaObject::invokeMethod(
            run.get(),
            [run, nul] {
                run->feedDone = true;
                if (nul) {
                    // Only a script that changed after its check, or a conversion, gets here.
                    const QString script = run->scriptName.isEmpty()
                                               ? QStringLiteral("The script made from the archive")
                                               : run->scriptName;
                    run->scriptFault =
                        nulMessage(script, *nul, QStringLiteral("The restore stopped there."));
                }
                run->maybeCloseInput();
            },
            Qt::QueuedConnection);
    }).detach();
}

} // namespace

std::optional<QString> toolsDirectory() {
    std::lock_guard lock(g_folderLock);
    return g_folder;
}

void setToolsDirectory(std::optional<QString> folder) {
    std::lock_guard lock(g_folderLock);
    g_folder = std::move(folder);
}

void setSearchesPath(bool on) {
    std::lock_guard lock(g_folderLock);
    g_searchesPath = on;
}

std::optional<QString> toolURL(PGTool tool) {
    std::optional<QString> folder;
    bool searchesPath = true;
    {
        std::lock_guard lock(g_folderLock);
        folder = g_folder;
        searchesPath = g_searchesPath;
    }
    const QString name = rawValue(tool);
    if (folder) {
        const QFileInfo beside(QDir(*folder).filePath(name));
        if (beside.isFile() && beside.isExecutable()) {
            return beside.absoluteFilePath();
        }
    }
    if (searchesPath) {
        const QString onPath = QStandardPaths::findExecutable(name);
        if (!onPath.isEmpty()) {
            return onPath;
        }
    }
    return std::nullopt;
}

bool isAvailable() {
    for (PGTool tool : allTools) {
        if (!toolURL(tool)) {
            return false;
        }
    }
    return true;
}

QString unavailableMessage(PGTool tool) {
    return rawValue(tool) + QStringLiteral(" isn’t available in this copy of Velto.");
}

std::optional<QString> missingToolMessage(PGTool first) {
    if (!toolURL(first)) {
        return unavailableMessage(first);
    }
    for (PGTool tool : allTools) {
        if (!toolURL(tool)) {
            return unavailableMessage(tool);
        }
    }
    return std::nullopt;
}

QProcessEnvironment environment(const std::optional<PGToolConnection>& connection) {
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment env;
    for (const QString& key : system.keys()) {
        if (!key.startsWith(u"PG")) {
            env.insert(key, system.value(key));
        }
    }
    if (connection && connection->password) {
        env.insert(QStringLiteral("PGPASSWORD"), *connection->password);
    }
    env.insert(QStringLiteral("PGCONNECT_TIMEOUT"), QStringLiteral("15"));
    return env;
}

QCoro::Task<void> run(PGTool tool, QStringList arguments, PGToolConnection connection,
                      std::optional<ScriptSource> script, Progress progress,
                      std::shared_ptr<ToolStop> stop) {
    const std::optional<QString> program = toolURL(tool);
    if (!program) {
        throw toolError(PGError::Kind::unsupported, unavailableMessage(tool));
    }
    std::shared_ptr<Run> r = makeRun();
    r->tool = tool;
    r->progress = std::move(progress);
    r->stop = stop;
    r->escalate.setSingleShot(true);
    QObject::connect(&r->escalate, &QTimer::timeout, r.get(),
                     [raw = r.get()] { raw->onEscalate(); });

    QProcess& main = r->main;
    main.setProgram(*program);
    main.setArguments(arguments << QStringLiteral("--dbname=") + connection.connectionString);
    main.setProcessEnvironment(environment(connection));
    main.setStandardInputFile(QProcess::nullDevice());
    main.setStandardOutputFile(QProcess::nullDevice());

    if (script) {
        // psql starts after the converter, which may end first: its input closes only once
        // the feed has passed on everything.
        r->feedDone = false;
        // Every script psql reads is restricted to SQL: its meta-commands would run as the
        // user on this computer.
        r->filter.restrictKey = ScriptHeaderFilter::randomKey();
        if (const auto* file = std::get_if<ScriptFile>(&*script)) {
            r->filter.dropsTimeout = file->dropsTimeout;
            r->scriptName = quotedName(file->path);
            r->scriptSource = openRegular(file->path).release();
            auto stopped = std::make_shared<std::atomic_bool>(stop && stop->isStopped());
            QMetaObject::Connection stopping;
            if (stop) {
                stopping = QObject::connect(stop.get(), &ToolStop::stopRequested, r.get(),
                                            [stopped] { stopped->store(true); });
            }
            QFuture<ScriptCheck> checking = checkScript(r->scriptSource, stopped);
            const ScriptCheck check = co_await checking;
            QObject::disconnect(stopping);
            if (check.stopped) {
                throw toolError(PGError::Kind::cancelled, QStringLiteral("Stopped"));
            }
            if (check.error != 0) {
                throw toolError(PGError::Kind::internal,
                                QString::fromLocal8Bit(std::strerror(check.error)));
            }
            if (check.nul) {
                throw toolError(
                    PGError::Kind::unsupported,
                    nulMessage(r->scriptName, *check.nul, QStringLiteral("Nothing was run.")));
            }
        } else {
            const auto& converted = std::get<ConvertedScript>(*script);
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                throw toolError(PGError::Kind::internal,
                                QString::fromLocal8Bit(std::strerror(errno)));
            }
            r->scriptSource = fds[0];
            r->converterOut = fds[1];
            r->converter = std::make_unique<QProcess>();
            QProcess& c = *r->converter;
            c.setProgram(converted.executable);
            c.setArguments(converted.arguments);
            c.setProcessEnvironment(environment(std::nullopt));
            c.setStandardInputFile(QProcess::nullDevice());
            c.setStandardOutputFile(QProcess::nullDevice());
            const int out = r->converterOut;
            ChildProcess::tieToParent(c, [out] {
                ::setpgid(0, 0);
                ::dup2(out, STDOUT_FILENO);
            });
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw toolError(PGError::Kind::internal, QString::fromLocal8Bit(std::strerror(errno)));
        }
        r->psqlIn = fds[0];
        r->feedSink = fds[1];
        const int in = r->psqlIn;
        ChildProcess::tieToParent(main, [in] {
            ::setpgid(0, 0);
            ::dup2(in, STDIN_FILENO);
        });
    } else {
        ChildProcess::tieToParent(main, [] { ::setpgid(0, 0); });
    }

    Run* raw = r.get();
    QObject::connect(&main, &QProcess::readyReadStandardError, raw,
                     [raw] { raw->drain(raw->main); });
    QObject::connect(&main, &QProcess::finished, raw, [raw](int code, QProcess::ExitStatus status) {
        raw->onMainFinished(code, status);
    });
    QObject::connect(&main, &QProcess::errorOccurred, raw, [raw](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            raw->launchFailed(raw->main);
        }
    });
    QObject::connect(&main, &QProcess::started, raw, [raw] {
        closeFd(raw->psqlIn);
        if (raw->stop && raw->stop->isStopped()) {
            raw->onStop(); // a stop that came before the start is not lost
        }
        if (raw->scriptSource >= 0) {
            startFeed(raw->shared_from_this());
        }
    });
    if (stop) {
        QObject::connect(stop.get(), &ToolStop::stopRequested, raw, [raw] {
            if (!raw->mainEnded) {
                raw->onStop();
            }
        });
    }
    if (QProcess* c = r->converter.get()) {
        QObject::connect(c, &QProcess::readyReadStandardError, raw,
                         [raw] { raw->drain(*raw->converter); });
        QObject::connect(c, &QProcess::errorOccurred, raw, [raw](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) {
                raw->launchFailed(*raw->converter);
            }
        });
        QObject::connect(c, &QProcess::finished, raw, [raw] {
            raw->drain(*raw->converter);
            raw->maybeCloseInput();
        });
        QObject::connect(c, &QProcess::started, raw, [raw] {
            closeFd(raw->converterOut);
            raw->main.start();
        });
        c->start();
    } else {
        main.start();
    }
    co_await r->promise.future();
}

QCoro::Task<void> dump(BackupOptions options, QString destination, PGToolConnection connection,
                       Progress progress, std::shared_ptr<ToolStop> stop,
                       std::function<void(const QString&)> writing) {
    const QFileInfo target(destination);
    // Off the main thread: the partial file and its record are made on the disk.
    std::optional<UnfinishedBackups::Reservation> reserved;
    std::optional<PGError> refused;
    auto reserving = offMainThread(
        [destination]()
            -> std::pair<std::optional<UnfinishedBackups::Reservation>, std::optional<PGError>> {
            try {
                return {UnfinishedBackups::reserve(destination), std::nullopt};
            } catch (const PGError& error) {
                return {std::nullopt, error};
            }
        });
    std::tie(reserved, refused) = co_await reserving;
    if (refused) {
        throw *refused;
    }
    const UnfinishedBackups::Reservation reservation = *reserved;
    const QString temporary = reservation.partial;
    if (writing) {
        writing(temporary);
    }
    try {
        co_await run(PGTool::dump, options.dumpArguments(temporary), std::move(connection),
                     std::nullopt, std::move(progress), std::move(stop));
    } catch (...) {
        QFile::remove(temporary);
        UnfinishedBackups::release(reservation);
        throw;
    }
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temporary);
        UnfinishedBackups::release(reservation);
        throw toolError(
            PGError::Kind::internal,
            QStringLiteral("Couldn’t save the backup as “%1”: %2").arg(target.fileName(), reason));
    }
    UnfinishedBackups::release(reservation);
}

QCoro::Task<QString> listArchive(QString path) {
    const std::optional<QString> program = toolURL(PGTool::restore);
    if (!program) {
        throw toolError(PGError::Kind::unsupported, QStringLiteral("pg_restore isn’t available."));
    }
    openRegular(path);
    auto p = std::shared_ptr<QProcess>(new QProcess, [](QProcess* q) { q->deleteLater(); });
    p->setStandardErrorFile(QProcess::nullDevice());
    p->setStandardInputFile(QProcess::nullDevice());
    ChildProcess::tieToParent(*p);
    constexpr qsizetype keep = 8 * 1024 * 1024;
    auto text = std::make_shared<QByteArray>();
    QObject::connect(p.get(), &QProcess::readyReadStandardOutput, p.get(), [q = p.get(), text] {
        const QByteArray piece = q->readAllStandardOutput();
        if (text->size() < keep) {
            text->append(piece.left(keep - text->size()));
        }
    });
    p->start(*program, {QStringLiteral("--list"), path});
    if (!co_await qCoro(*p).waitForStarted(-1)) {
        throw toolError(PGError::Kind::internal, p->errorString());
    }
    co_await qCoro(*p).waitForFinished(-1);
    const QByteArray rest = p->readAllStandardOutput();
    if (text->size() < keep) {
        text->append(rest.left(keep - text->size()));
    }
    if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0) {
        throw toolError(PGError::Kind::unsupported,
                        QStringLiteral("This file isn’t a pg_dump archive."));
    }
    co_return QString::fromUtf8(*text);
}

QCoro::Task<void> restore(QString path, BackupFileKind kind, RestoreOptions options,
                          PGToolConnection connection, int64_t serverVersion, Progress progress,
                          std::shared_ptr<ToolStop> stop) {
    const bool archive = kind != BackupFileKind::plain;
    if (archive) {
        openRegular(path); // pg_restore opens it: a FIFO would hold it for good
    }
    if (serverVersion >= 170000) {
        if (archive) {
            co_await run(PGTool::restore, options.pgRestoreArguments(path), std::move(connection),
                         std::nullopt, std::move(progress), std::move(stop));
        } else {
            // Through standard input too, behind psql's restriction; a server of 17 knows the
            // timeout setting, so the script keeps it.
            // A named source: g++ 12 destroys some temporaries of a co_await expression twice.
            std::optional<ScriptSource> script = ScriptFile{path, false};
            co_await run(PGTool::psql, options.psqlArguments(std::nullopt), std::move(connection),
                         std::move(script), std::move(progress), std::move(stop));
        }
        co_return;
    }
    ScriptSource source = ScriptFile{path};
    if (archive) {
        const std::optional<QString> pgRestore = toolURL(PGTool::restore);
        if (!pgRestore) {
            throw toolError(PGError::Kind::unsupported,
                            QStringLiteral("pg_restore isn’t available."));
        }
        source = ConvertedScript{*pgRestore, options.scriptArguments(path)};
    }
    co_await run(PGTool::psql, options.psqlArguments(std::nullopt), std::move(connection),
                 std::move(source), std::move(progress), std::move(stop));
}

} // namespace PGTools

} // namespace velto
