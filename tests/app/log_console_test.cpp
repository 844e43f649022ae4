// The log console: its model over a Logger, the coalesced scrolling, and the copy and export
// actions with their log lines and analytics.
#include "app/shell/LogConsoleModel.h"
#include "app/shell/LogExport.h"
#include "app/ui/LogConsoleView.h"
#include "app_support.h"
#include "core/Logger.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Gives an empty string for an empty log, so tests can compare without first checking the count.
QString lastMessage(const Logger& logger)
{
    return logger.logs().isEmpty() ? QString() : logger.logs().last().message;
}

// The scroll requests a model makes; `rows` keeps the requested row of each.
struct ScrollRecorder {
    // Each emission appends its row, so the list shows both how many scrolls fired and to which
    // row.
    explicit ScrollRecorder(LogConsoleModel& model)
    {
        QObject::connect(&model, &LogConsoleModel::scrollToBottomRequested, [this](int row) { rows.append(row); });
    }
    QList<int> rows;
};

} // namespace

TEST(LogConsoleModel, FiveHundredEntriesWithinTheDelayCauseOneScrollToTheLast)
{
    Logger logger;
    LogConsoleModel model(logger);
    ScrollRecorder scrolls(model);
    QElapsedTimer clock;
    clock.start();
    // 500 entries arrive, with events processed every 50 so a due timer would fire mid-burst; only
    // one scroll, to row 499, may result.
    for (int i = 0; i < 500; ++i) {
        logger.log(QStringLiteral("line %1").arg(i));
        if (i % 50 == 0)
            QCoreApplication::processEvents();  // let the timer run if it were due
    }
    // If the burst took longer than the window, a second scroll could be correct, so the test
    // stops here instead of reporting a wrong count.
    ASSERT_LT(clock.elapsed(), 100) << "the burst must fit inside the coalescing window";
    EXPECT_TRUE(model.scrollPending());
    // 250 ms is longer than the coalescing delay, so the pending scroll has fired by now.
    spinFor(250);
    EXPECT_EQ(model.rowCount(), 500);
    EXPECT_EQ(scrolls.rows, QList<int>{499});
    EXPECT_FALSE(model.scrollPending());

    // A later entry schedules a new scroll.
    logger.log(QStringLiteral("one more"));
    spinFor(250);
    // The 501st entry is row 500, so exactly one more scroll to it is expected.
    EXPECT_EQ(scrolls.rows, (QList<int>{499, 500}));
}

TEST(LogConsoleModel, ClearingScrollsNowhereAndReplacingTheLastLineDoesNotScroll)
{
    Logger logger;
    logger.log(QStringLiteral("a"));
    logger.log(QStringLiteral("progress 1%"));
    LogConsoleModel model(logger);
    ScrollRecorder scrolls(model);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Replacing the last message updates row 1 in place: one dataChanged, no new row and, as
    // checked below, no scroll.
    logger.replaceLastMessage(QStringLiteral("progress 50%"));
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(changed.count(), 1);
    // Only the tail is compared because the displayed text has a prefix; right(11) of "progress
    // 50%" is "rogress 50%".
    EXPECT_EQ(model.index(1).data().toString().right(11), QStringLiteral("progress 50%").right(11));
    EXPECT_EQ(model.index(1).data(LogConsoleModel::IdRole).toUuid(), logger.logs().at(1).id);
    spinFor(200);
    EXPECT_TRUE(scrolls.rows.isEmpty());

    // Clearing empties the model at once and, as checked after the wait, requests no scroll.
    logger.clear();
    EXPECT_EQ(model.rowCount(), 0);
    spinFor(200);
    EXPECT_TRUE(scrolls.rows.isEmpty());
}

TEST(LogConsoleModel, RowsFollowTheLoggerInOrderIncludingWritesFromAWorkerThread)
{
    Logger logger;
    LogConsoleModel model(logger);
    // The worker writes 2000 raw lines, clears, then writes 300 warnings; ending at exactly 300
    // warn rows shows that cross-thread changes reach the model in order, with the clear between
    // them.
    QThread* worker = QThread::create([&logger] {
        for (int i = 0; i < 2000; ++i)
            logger.appendRaw(QString::number(i));
        logger.clear();
        for (int i = 0; i < 300; ++i)
            logger.warn(QString::number(i), QStringLiteral("SYNC"));
    });
    worker->start();
    ASSERT_TRUE(spinUntil([&] { return worker->isFinished() && model.rowCount() == 300; }));
    delete worker;
    logger.sync();
    ASSERT_EQ(model.rowCount(), 300);
    for (int row : {0, 150, 299}) {
        // The first, middle and last rows must match Logger::displayLine of the same entry.
        EXPECT_EQ(model.index(row).data().toString(), Logger::displayLine(logger.logs().at(row)));
        EXPECT_EQ(model.index(row).data(LogConsoleModel::LevelRole).toInt(), int(LogLevel::warn));
    }
    // An empty raw entry still has a row (with no text).
    logger.appendRaw(QString());
    ASSERT_TRUE(spinUntil([&] { return model.rowCount() == 301; }));
    EXPECT_EQ(model.index(300).data().toString(), QString());
}

TEST(LogConsoleModel, AFloodOfLinesReachesTheViewInFewInsertions)
{
    Logger logger;
    LogConsoleModel model(logger);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // A single entry in a quiet log is inserted at once, with no spin; the later flood of 5000
    // must arrive in at most two more insertions.
    logger.log(QStringLiteral("quiet log: shown at once"));
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(inserted.count(), 1);
    for (int i = 0; i < 5000; ++i)
        logger.appendRaw(QString::number(i));
    ASSERT_TRUE(spinUntil([&] { return model.rowCount() == 5001; }));
    EXPECT_LE(inserted.count(), 3);
    // Row 0 is the quiet entry, so row 5000 holds the last raw value, 4999.
    EXPECT_EQ(model.index(5000).data().toString(), QStringLiteral("4999"));
}

TEST(LogConsoleModel, EntryExtentMatchesTheDisplayedLine)
{
    // The entries cover an empty stage and message, no timestamp, a leading newline, two lines,
    // and wide characters; entryExtent must agree with measuring the displayed line.
    const LogEntry entries[] = {
        {QUuid::createUuid(), "14:03:07", LogLevel::info, "UI", "日志已复制到剪贴板"},
        {QUuid::createUuid(), "14:03:07", LogLevel::info, "", ""},
        {QUuid::createUuid(), "", LogLevel::null, "", "\n========== 开始同步文件 =========="},
        {QUuid::createUuid(), "", LogLevel::null, "", ""},
        {QUuid::createUuid(), "09:00:00", LogLevel::warn, "SYNC", "first\nsecond line is longer"},
        {QUuid::createUuid(), "09:00:00", LogLevel::error, "ERROR", "执行失败：✅"},
    };
    for (const LogEntry& e : entries)
        EXPECT_EQ(LogConsoleModel::entryExtent(e), LogConsoleModel::textExtent(Logger::displayLine(e)))
            << Logger::displayLine(e).toStdString();
}

TEST(LogConsoleModel, TextExtentCountsLinesAndWideCharacters)
{
    // The extent is the widest line in cells, with CJK characters and the emoji counted as two, by
    // the number of lines; a trailing newline adds an empty line, so "ab\nabcdef\n" is 6 × 3, and
    // "" is one empty line.
    struct Case {
        QString text;
        QSize extent;  // columns × lines
    } cases[] = {
        {"", {0, 1}},
        {"abc", {3, 1}},
        {"日志", {4, 1}},
        {"\n========== 开始同步文件 ==========", {34, 2}},  // 10 + 1 + 6 × 2 + 1 + 10
        {"ab\nabcdef\n", {6, 3}},
        {"✅ ok", {5, 1}},
        {QString::fromUtf8("\xF0\x9F\x8E\x89x"), {3, 1}},  // an emoji outside the BMP is one glyph, two cells
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogConsoleModel::textExtent(c.text), c.extent) << c.text.toStdString();
}

TEST(LogConsoleView, ShownConsoleScrollsOnceToTheNewestLine)
{
    Logger logger;
    LogConsoleView console(logger, QStringLiteral("运行日志"), QString(), nullptr);
    console.resize(600, 300);
    console.show();
    for (int i = 0; i < 500; ++i)
        logger.log(QStringLiteral("line %1").arg(i));
    // Waits for the first scroll, then lets the animation finish before counting.
    ASSERT_TRUE(spinUntil([&] { return console.scrollCount() > 0; }));
    spinFor(400);  // the animation takes 0.2 s
    EXPECT_EQ(console.scrollCount(), 1);
    QScrollBar* bar = console.listView()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    // The bar at its maximum and the last row's rectangle inside the viewport show that row 499 is
    // on screen.
    EXPECT_EQ(bar->value(), bar->maximum());
    const QModelIndex last = console.model()->index(499);
    EXPECT_TRUE(console.listView()->viewport()->rect().intersects(console.listView()->visualRect(last)));

    // Clearing empties the logger and the model, but as the unchanged count shows, it adds no
    // scroll.
    console.clearButton()->click();
    EXPECT_TRUE(logger.logs().isEmpty());
    spinFor(200);
    EXPECT_EQ(console.scrollCount(), 1);
    EXPECT_EQ(console.model()->rowCount(), 0);
}

TEST(LogConsoleView, ButtonsInOrderUnderTheTitle)
{
    Logger logger;
    LogConsoleView console(logger, QStringLiteral("运行日志"), QString(), nullptr);
    console.resize(700, 300);
    console.show();
    // Events are processed so the layout has placed the buttons before their x positions are
    // compared.
    QApplication::processEvents();
    EXPECT_EQ(console.clearButton()->text(), QStringLiteral("清空日志"));
    EXPECT_EQ(console.exportButton()->text(), QStringLiteral("导出日志"));
    EXPECT_EQ(console.copyButton()->text(), QStringLiteral("复制日志"));
    EXPECT_LT(console.clearButton()->x(), console.exportButton()->x());
    EXPECT_LT(console.exportButton()->x(), console.copyButton()->x());
    // The list uses an 11-point fixed-pitch font.
    EXPECT_EQ(console.listView()->font().pointSize(), 11);
    EXPECT_TRUE(QFontInfo(console.listView()->font()).fixedPitch());
}

TEST(LogActions, CopyPutsPlainTextOnTheClipboardThenLogsIt)
{
    // Runs once with an empty log and once with two entries; the clipboard gets the text from
    // before the copy, and only then is the copied line added, so the counts are 1 and 3.
    for (bool empty : {true, false}) {
        Logger logger;
        if (!empty) {
            logger.info(QStringLiteral("开始"), QStringLiteral("START"));
            logger.appendRaw(QStringLiteral("raw output"));
        }
        const QString before = logger.plainText();
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        copyLogToClipboard(logger);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), before);
        const LogEntry& entry = logger.logs().last();
        EXPECT_EQ(entry.message, QStringLiteral("日志已复制到剪贴板"));
        EXPECT_EQ(entry.level, LogLevel::info);
        EXPECT_EQ(entry.stage, QStringLiteral("UI"));
        EXPECT_EQ(logger.count(), empty ? 1 : 3);
    }
}

TEST(LogActions, CopyButtonSendsNoEventAndCopyShortcutCopiesSelectedRows)
{
    Logger logger;
    RecordingAnalytics analytics;
    // A tracking name and analytics are given, yet the copy button must record no event.
    LogConsoleView console(logger, QStringLiteral("运行日志"), QStringLiteral("IPA导出"), &analytics);
    console.show();
    logger.appendRaw(QStringLiteral("first"));
    logger.appendRaw(QStringLiteral("second"));
    logger.appendRaw(QStringLiteral("third"));
    console.copyButton()->click();
    EXPECT_EQ(lastMessage(logger), QStringLiteral("日志已复制到剪贴板"));
    EXPECT_TRUE(analytics.events.isEmpty());

    // Three raw lines plus the copied line make 4 rows; the wait is needed because rows arrive
    // asynchronously.
    ASSERT_TRUE(spinUntil([&] { return console.model()->rowCount() == 4; }));
    auto* selection = console.listView()->selectionModel();
    // Rows 2 and 0 are selected in that order, but the clipboard gets them in row order:
    // "first\nthird".
    selection->select(console.model()->index(2), QItemSelectionModel::Select);
    selection->select(console.model()->index(0), QItemSelectionModel::Select);
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(console.listView(), &copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("first\nthird"));

    // The same through the list's context menu.
    QGuiApplication::clipboard()->clear();
    // The list has exactly one action, the copy entry of its context menu.
    ASSERT_EQ(console.listView()->actions().size(), 1);
    console.listView()->actions().first()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("first\nthird"));
}

TEST(LogActions, ExportWritesAtomicallyLogsThePathAndReveals)
{
    TempDir dir;
    Logger logger;
    logger.info(QStringLiteral("构建完成"), QStringLiteral("DONE"));
    logger.appendRaw(QStringLiteral("two\nlines"));
    const QString path = dir.file(QStringLiteral("log.txt"));
    // A file already at the path must be replaced, not appended to.
    writeFile(path, "old content that is replaced");

    EXPECT_TRUE(logexport::writeAndLog(logger, path));
    const QString written = QString::fromUtf8(readFile(path));
    // The export starts with a header line and a time line, and ends with the displayed lines,
    // including the raw two-line entry as written.
    EXPECT_TRUE(written.startsWith(QStringLiteral("Corvane Log\nTime: "))) << written.toStdString();
    EXPECT_TRUE(written.endsWith(QStringLiteral("[INFO] [DONE] 构建完成\ntwo\nlines"))) << written.toStdString();
    EXPECT_EQ(lastMessage(logger), QStringLiteral("日志已导出：") + path);
    EXPECT_EQ(logger.logs().last().stage, QStringLiteral("UI"));
    EXPECT_EQ(logger.logs().last().level, LogLevel::info);
    // Only the target remains, so the write leaves no temporary file behind.
    EXPECT_EQ(listTree(dir.path()), QStringList{"log.txt"}) << "no temporary file may be left behind";

    // A folder that cannot hold the file: the failure is logged, nothing is written.
    writeFile(dir.file(QStringLiteral("plainfile")), "x");
    // plainfile is a regular file, so a path inside it cannot be created; writeAndLog returns
    // false and logs an error with the reason after the prefix.
    const QString bad = dir.file(QStringLiteral("plainfile/log.txt"));
    EXPECT_FALSE(logexport::writeAndLog(logger, bad));
    EXPECT_TRUE(lastMessage(logger).startsWith(QStringLiteral("日志导出失败：")));
    EXPECT_GT(lastMessage(logger).size(), QStringLiteral("日志导出失败：").size());
    EXPECT_EQ(logger.logs().last().level, LogLevel::error);
    EXPECT_EQ(logger.logs().last().stage, QStringLiteral("UI"));
    EXPECT_EQ(listTree(dir.path()), (QStringList{"log.txt", "plainfile"}));
}

TEST(LogActions, ExportButtonOpensThePlainTextSaveDialogAndCountsTheUse)
{
    TempDir dir;
    struct Case {
        QString trackingName;
        bool confirm;
    } cases[] = {{QStringLiteral("SDK模板工程更新"), true}, {QString(), false}};
    for (const Case& c : cases) {
        Logger logger;
        logger.info(QStringLiteral("hello"));
        RecordingAnalytics analytics;
        QStringList revealed;
        LogConsoleView console(logger, QStringLiteral("运行日志"), c.trackingName, &analytics);
        // Revealed paths are recorded here instead of being opened, so the test can check that
        // only a confirmed save reveals.
        console.setRevealHandler([&](const QString& p) { revealed.append(p); });
        console.show();
        console.exportButton()->click();
        QFileDialog* dialog = console.exportDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly));  // folders can be created
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->nameFilters(), QStringList{logexport::fileFilter()});
        // The dialog starts on the suggested name, which is "Corvane_Log_" followed by ten digits
        // and ".txt".
        EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(Logger::suggestedExportFileName()))
            << dialog->selectedFiles().value(0).toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Corvane_Log_\\d{10}\\.txt$"))
                        .match(Logger::suggestedExportFileName()).hasMatch());

        // The event goes out when the dialog opens, before any choice.
        if (c.trackingName.isEmpty())
            EXPECT_TRUE(analytics.events.isEmpty());
        else
            EXPECT_EQ(analytics.events,
                      (QList<RecordingAnalytics::Event>{{"element_use", "SDK模板工程更新", "SDK模板工程更新-导出日志"}}));

        const qsizetype entries = logger.count();
        // Each case uses its own file name, so the cancelled case's check that no file exists is
        // not affected by the file the first case saved.
        const QString path = dir.file(c.trackingName.isEmpty() ? QStringLiteral("b.txt") : QStringLiteral("a.txt"));
        if (c.confirm) {
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
            EXPECT_EQ(lastMessage(logger), QStringLiteral("日志已导出：") + path);
            EXPECT_EQ(revealed, QStringList{path});
            EXPECT_TRUE(QFileInfo::exists(path));
        } else {
            dialog->reject();
            // Cancelling adds no log entries and reveals nothing.
            EXPECT_EQ(logger.count(), entries);
            EXPECT_TRUE(revealed.isEmpty());
            EXPECT_FALSE(QFileInfo::exists(path));
        }
        ASSERT_TRUE(spinUntil([&] { return console.exportDialog() == nullptr; }));  // deletes itself
    }
}
