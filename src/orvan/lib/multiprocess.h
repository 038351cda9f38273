#pragma once
// A thread-pool job: runs one callable on a QThreadPool thread and reports the run only
// through the signals of its companion QObject (a QRunnable cannot emit signals).

#include <QMetaType>
#include <QObject>
#include <QRunnable>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace orvan::lib {

// Named arguments of a job's callable. Values of any kind travel as QVariant; a null
// QVariant stands for "none".
using Kwargs = QVariantMap;
using JobFn = std::function<QVariant(Kwargs)>;

// The failure of a run: kind name (e.g. "ValueError"), message, and the report text
// that was also written to standard error. `exception` keeps the original for callers
// that want to rethrow or inspect it.
struct WorkerError {
    QString kind;
    QString message;
    QString report;
    std::exception_ptr exception;
};

class WorkerSignals : public QObject {
    Q_OBJECT

public:
    WorkerSignals();

Q_SIGNALS:
    // Always the last signal of a run, exactly once.
    void finished();
    void error(const orvan::lib::WorkerError& error);
    // What the callable returned; a null QVariant for none.
    void result(const QVariant& value);
    // The job's begin_passthrough: a QVariantMap, or a null QVariant when none was given.
    void begin(const QVariant& passthrough);
};

class Worker : public QRunnable {
public:
    explicit Worker(JobFn fn, std::optional<Kwargs> begin_passthrough = std::nullopt,
                    Kwargs kwargs = {});
    ~Worker() override;

    // Never throws: failures of the callable (and of the emissions) go to `error`, and
    // `finished` always comes last.
    void run() override;

    // Read when the run starts, not at construction.
    JobFn fn;
    Kwargs kwargs;
    std::optional<Kwargs> begin_passthrough;

    // Created on the constructing thread and deleted there with deleteLater, so queued
    // signals reach their receivers after the pool has disposed of the job.
    struct DeleteLater {
        void operator()(WorkerSignals* object) const;
    };
    std::unique_ptr<WorkerSignals, DeleteLater> signals;
};

// Report text for the exception currently held by `eptr`: "Kind: message" lines, causes
// (std::nested_exception) first, as a traceback lists the innermost call last.
QString format_exception_report(std::exception_ptr eptr);
// Kind and message of an exception of any type ("UnknownException" for non-std types).
QString exception_kind(std::exception_ptr eptr);
QString exception_message(std::exception_ptr eptr);

}  // namespace orvan::lib

Q_DECLARE_METATYPE(orvan::lib::WorkerError)
