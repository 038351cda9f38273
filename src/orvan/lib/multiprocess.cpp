#include "orvan/lib/multiprocess.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>
#include <utility>

#include "orvan/core/errors.h"

namespace orvan::lib {
namespace {

void write_stderr(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// The C++ name of a type, demangled where the runtime can.
QString type_name(const std::type_info* type) {
    if (!type) return QStringLiteral("an unknown type");
    int status = 0;
    char* plain = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && plain ? plain : type->name());
    std::free(plain);
    return name;
}

// One line per exception, "<C++ type>: <what()>", the innermost cause first.
void append_report(std::exception_ptr eptr, QString& out) {
    try {
        std::rethrow_exception(eptr);
    } catch (const std::exception& e) {
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            append_report(std::current_exception(), out);
            out += QStringLiteral("which was caught and rethrown, nested, as\n");
        }
        out += type_name(&typeid(e));
        const QString message = QString::fromUtf8(e.what());
        if (!message.isEmpty()) out += QStringLiteral(": ") + message;
        out += QLatin1Char('\n');
    } catch (...) {
        out += type_name(abi::__cxa_current_exception_type()) + QStringLiteral(" (not a std::exception)\n");
    }
}

WorkerError make_error(std::exception_ptr eptr) {
    WorkerError error;
    error.kind = exception_kind(eptr);
    error.message = exception_message(eptr);
    error.report = format_exception_report(eptr);
    error.exception = eptr;
    return error;
}

}  // namespace

QString exception_kind(std::exception_ptr eptr) {
    try {
        std::rethrow_exception(eptr);
    } catch (const std::exception& e) {
        return QString::fromLatin1(error_kind(e));
    } catch (...) {
        return QStringLiteral("UnknownException");
    }
}

QString exception_message(std::exception_ptr eptr) {
    try {
        std::rethrow_exception(eptr);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return {};
    }
}

QString format_exception_report(std::exception_ptr eptr) {
    QString out = QStringLiteral("The job run by Worker::run threw a C++ exception:\n");
    append_report(eptr, out);
    return out;
}

WorkerSignals::WorkerSignals() : QObject(nullptr) {
    // Needed for queued delivery to receivers on other threads.
    static const int registered = qRegisterMetaType<orvan::lib::WorkerError>();
    (void)registered;
}

void Worker::DeleteLater::operator()(WorkerSignals* object) const {
    if (object) object->deleteLater();
}

Worker::Worker(JobFn fn_, std::optional<Kwargs> begin_passthrough_, Kwargs kwargs_)
    : QRunnable() {
    fn = std::move(fn_);
    kwargs = std::move(kwargs_);
    begin_passthrough = std::move(begin_passthrough_);
    signals.reset(new WorkerSignals());
}

Worker::~Worker() = default;

void Worker::run() {
    WorkerSignals* out = signals.get();
    if (!out) return;
    bool failed = false;
    QVariant returned;
    std::exception_ptr failure;
    try {
        Q_EMIT out->begin(begin_passthrough ? QVariant(*begin_passthrough) : QVariant());
        if (!fn) throw TypeError("'NoneType' object is not callable");
        returned = fn(kwargs);  // the callable gets a copy; our map stays as it is
    } catch (...) {
        failed = true;
        failure = std::current_exception();
    }

    // A receiver connected directly may throw from the result slot; that failure is
    // reported like one of the callable's rather than leaving run().
    if (!failed) {
        try {
            Q_EMIT out->result(returned);
        } catch (...) {
            failed = true;
            failure = std::current_exception();
        }
    }
    if (failed) {
        try {
            const WorkerError error = make_error(failure);
            write_stderr(error.report);
            Q_EMIT out->error(error);
        } catch (const std::exception& e) {
            qWarning("Worker: reporting a failure failed: %s", e.what());
        } catch (...) {
            qWarning("Worker: reporting a failure failed");
        }
    }
    try {
        Q_EMIT out->finished();
    } catch (const std::exception& e) {
        qWarning("Worker: a finished receiver failed: %s", e.what());
    } catch (...) {
        qWarning("Worker: a finished receiver failed");
    }
}

}  // namespace orvan::lib
