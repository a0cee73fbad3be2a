// ThreadSanitizer with the layer, on the scenarios of tsan_qt_scenarios: a
// hand-over that Qt orders gives no report, and a race next to the same Qt
// call is still reported, so that the layer's edges are neither missing
// nor wider than Qt's promise.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct Case {
    const char* scenario;
    bool racy;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.scenario << (c.racy ? " (racy)" : " (ordered)");
}

const Case cases[] = {
    {"queued-call", false},  {"queued-call", true},    {"blocking-call", false},  {"single-shot", false},
    {"posted-event", false}, {"queued-signal", false}, {"queued-signal", true},   {"delete-later", false},
    {"mutex", false},        {"mutex", true},          {"wait-condition", false}, {"thread-pool", false},
    {"thread-pool", true},   {"thread-end", false},    {"thread-end", true},      {"shared-image", false},
    {"shared-image", true},
};

// ThreadSanitizer's exit status when it reports.
constexpr int ReportedStatus = 66;

struct Outcome {
    int status = -1;
    QString errors;
};

Outcome run(const Case& c)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(
        "TSAN_OPTIONS",
        QStringLiteral("halt_on_error=1:exitcode=%1:suppressions=%2").arg(ReportedStatus).arg(VARNO_TSAN_SUPPRESSIONS));
    process.setProcessEnvironment(environment);
    QStringList arguments{c.scenario};
    if (c.racy)
        arguments << "racy";
    process.start(VARNO_TSAN_SCENARIOS, arguments);
    Outcome outcome;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        outcome.errors = "did not finish within a minute";
        return outcome;
    }
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

class Scenario : public testing::TestWithParam<Case> {};

// ThreadSanitizer may miss a race in a run: on a loaded machine about one
// racing run in a hundred ends unreported. A layer that ordered the race
// would hide it in every run, so a racing scenario has a few runs to be
// reported; an ordered one gets one run and no report.
constexpr int RunsToReportARace = 4;

TEST_P(Scenario, IsReportedExactlyWhenItRaces)
{
    Outcome outcome = run(GetParam());
    for (int attempt = 1; GetParam().racy && attempt < RunsToReportARace && outcome.status == 0; ++attempt)
        outcome = run(GetParam());
    if (GetParam().racy) {
        EXPECT_EQ(outcome.status, ReportedStatus) << outcome.errors.toStdString();
        EXPECT_TRUE(outcome.errors.contains("WARNING: ThreadSanitizer: data race")) << outcome.errors.toStdString();
        // The race is the scenario's own, not one in Qt.
        EXPECT_TRUE(outcome.errors.contains("tests/tsan/scenarios.cpp")) << outcome.errors.toStdString();
    } else {
        EXPECT_EQ(outcome.status, 0) << outcome.errors.toStdString();
        EXPECT_FALSE(outcome.errors.contains("ThreadSanitizer")) << outcome.errors.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Scenario, testing::ValuesIn(cases), [](const testing::TestParamInfo<Case>& info) {
    QString name = QString(info.param.scenario).replace('-', '_');
    return (name + (info.param.racy ? "_racy" : "_ordered")).toStdString();
});

}  // namespace
