// The thread-pool job: signal order for a result and for a failure, the begin payload,
// delivery on the GUI thread through a real QThreadPool, and the signals' lifetime.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <atomic>

#include "orvan/core/errors.h"
#include "orvan/lib/multiprocess.h"

namespace {

using orvan::lib::Kwargs;
using orvan::lib::Worker;
using orvan::lib::WorkerError;

struct Event {
    QString name;
    QVariant value;
    WorkerError error;
    bool on_gui_thread = false;
};

// Runs the job on a pool and collects what a GUI-thread receiver sees, in order.
std::vector<Event> run_on_pool(Worker* job) {
    std::vector<Event> events;
    QObject receiver;  // lives on the GUI thread: automatic connections are queued
    QEventLoop loop;
    auto here = [] { return QThread::currentThread() == QCoreApplication::instance()->thread(); };
    auto* s = job->signals.get();
    QObject::connect(s, &orvan::lib::WorkerSignals::begin, &receiver,
                     [&](const QVariant& v) { events.push_back({"begin", v, {}, here()}); });
    QObject::connect(s, &orvan::lib::WorkerSignals::result, &receiver,
                     [&](const QVariant& v) { events.push_back({"result", v, {}, here()}); });
    QObject::connect(s, &orvan::lib::WorkerSignals::error, &receiver,
                     [&](const WorkerError& e) { events.push_back({"error", {}, e, here()}); });
    QObject::connect(s, &orvan::lib::WorkerSignals::finished, &receiver, [&] {
        events.push_back({"finished", {}, {}, here()});
        loop.quit();
    });
    QPointer<orvan::lib::WorkerSignals> watch(s);
    QThreadPool pool;
    pool.start(job);  // the pool owns and deletes the job
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);  // guard against a hang only
    loop.exec();
    pool.waitForDone();
    // The signals object goes on the GUI thread once its deferred delete is processed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    return events;
}

std::vector<QString> names(const std::vector<Event>& events) {
    std::vector<QString> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
}

TEST(Worker, ResultRunEmitsBeginResultFinishedOnGuiThread) {
    std::atomic<bool> ran_off_gui{false};
    QThread* gui = QThread::currentThread();
    auto* job = new Worker(
        [&](Kwargs kw) {
            ran_off_gui = QThread::currentThread() != gui;
            kw.insert("touched", true);  // a copy: the job's map stays as it is
            return QVariant(kw.value("a").toInt() + kw.value("b").toInt());
        },
        Kwargs{{"tag", "load"}}, Kwargs{{"a", 2}, {"b", 40}});
    const auto events = run_on_pool(job);
    ASSERT_EQ(names(events), (std::vector<QString>{"begin", "result", "finished"}));
    EXPECT_TRUE(ran_off_gui);
    EXPECT_EQ(events[0].value.toMap(), (QVariantMap{{"tag", "load"}}));
    EXPECT_EQ(events[1].value.toInt(), 42);
    for (const auto& e : events) EXPECT_TRUE(e.on_gui_thread) << e.name.toStdString();
}

TEST(Worker, NoneResultAndNoPassthroughAndNoArguments) {
    bool called_with_empty = false;
    auto* job = new Worker([&](Kwargs kw) {
        called_with_empty = kw.isEmpty();
        return QVariant();
    });
    EXPECT_FALSE(job->begin_passthrough.has_value());
    EXPECT_TRUE(job->kwargs.isEmpty());
    const auto events = run_on_pool(job);
    ASSERT_EQ(names(events), (std::vector<QString>{"begin", "result", "finished"}));
    EXPECT_TRUE(called_with_empty);
    EXPECT_FALSE(events[0].value.isValid());  // begin carries none
    EXPECT_FALSE(events[1].value.isValid());  // result carries none
}

TEST(Worker, FailureEmitsErrorThenFinishedAndNoResult) {
    struct Case {
        std::function<QVariant(Kwargs)> fn;
        QString kind, message;
        QString line;  // of the report: the C++ type as thrown
    };
    const Case cases[] = {
        {[](Kwargs) -> QVariant { throw orvan::ValueError("bad level 7"); }, "ValueError", "bad level 7",
         "orvan::ValueError: bad level 7\n"},
        {[](Kwargs) -> QVariant { throw std::out_of_range("index 3"); }, "IndexError", "index 3",
         "std::out_of_range: index 3\n"},
        {[](Kwargs) -> QVariant { throw 17; }, "UnknownException", "", "int (not a std::exception)\n"},
        {nullptr, "TypeError", "'NoneType' object is not callable", "orvan::TypeError: 'NoneType' object is not callable\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.toStdString());
        testing::internal::CaptureStderr();
        const auto events = run_on_pool(new Worker(c.fn, Kwargs{{"k", 1}}));
        const std::string stderr_text = testing::internal::GetCapturedStderr();
        ASSERT_EQ(names(events), (std::vector<QString>{"begin", "error", "finished"}));
        const WorkerError& e = events[1].error;
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.message, c.message);
        EXPECT_TRUE(e.exception);
        EXPECT_EQ(e.report, "The job run by Worker::run threw a C++ exception:\n" + c.line);
        // The same report text went to standard error.
        EXPECT_NE(stderr_text.find(e.report.toStdString()), std::string::npos) << stderr_text;
    }
}

TEST(Worker, ReportListsNestedCausesFirst) {
    auto fn = [](Kwargs) -> QVariant {
        try {
            throw orvan::OSError("disk gone");
        } catch (...) {
            std::throw_with_nested(orvan::RuntimeError("load failed"));
        }
    };
    testing::internal::CaptureStderr();
    const auto events = run_on_pool(new Worker(fn));
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(names(events), (std::vector<QString>{"begin", "error", "finished"}));
    const QString report = events[1].error.report;
    EXPECT_EQ(events[1].error.kind, "RuntimeError");
    EXPECT_TRUE(report.startsWith("The job run by Worker::run threw a C++ exception:\n"
                                  "orvan::OSError: disk gone\n"
                                  "which was caught and rethrown, nested, as\n"))
        << report.toStdString();
    // The outer type as the runtime has it: std::throw_with_nested wraps orvan::RuntimeError.
    const QString outer = report.section('\n', 3, 3);
    EXPECT_TRUE(outer.contains("orvan::RuntimeError") && outer.endsWith(": load failed")) << outer.toStdString();
}

TEST(Worker, FieldsAreReadWhenTheRunStarts) {
    auto* job = new Worker([](Kwargs kw) { return kw.value("n"); }, std::nullopt, Kwargs{{"n", 1}});
    job->kwargs["n"] = 5;
    job->begin_passthrough = Kwargs{{"late", true}};
    const auto events = run_on_pool(job);
    ASSERT_EQ(names(events), (std::vector<QString>{"begin", "result", "finished"}));
    EXPECT_EQ(events[0].value.toMap(), (QVariantMap{{"late", true}}));
    EXPECT_EQ(events[1].value.toInt(), 5);
}

TEST(Worker, ThrowingDirectResultReceiverIsReportedAndFinishedStillLast) {
    std::vector<QString> seen;
    {
        Worker job([](Kwargs) { return QVariant(1); });
        job.setAutoDelete(false);
        auto* s = job.signals.get();
        QObject::connect(s, &orvan::lib::WorkerSignals::result, s,
                         [&](const QVariant&) {
                             seen.push_back("result");
                             throw orvan::RuntimeError("receiver broke");
                         },
                         Qt::DirectConnection);
        QObject::connect(s, &orvan::lib::WorkerSignals::error, s,
                         [&](const WorkerError& e) { seen.push_back("error:" + e.message); },
                         Qt::DirectConnection);
        QObject::connect(s, &orvan::lib::WorkerSignals::finished, s,
                         [&] { seen.push_back("finished"); }, Qt::DirectConnection);
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(job.run());
        testing::internal::GetCapturedStderr();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(seen, (std::vector<QString>{"result", "error:receiver broke", "finished"}));
}

}  // namespace
